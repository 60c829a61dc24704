// The real pinned release, served from loopback: only when `KORVEL_DEPS_CLAUDE_CODE=1
// scripts/install-deps` has fetched its tarball.

#include <gtest/gtest.h>

#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/tests/loopback.hpp"
#include "providers/claude/src/claude.hpp"
#include "providers/claude/src/config.hpp"
#include "providers/claude/src/tests/support.hpp"
#include "providers/claude/src/version.hpp"

namespace claude::install {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> fetched_tarball() {
    auto base = platform::env::get("XDG_CACHE_HOME");
    fs::path cache = base && fs::path(*base).is_absolute()
                         ? fs::path(*base)
                         : fs::path(platform::env::get("HOME").value_or("/nonexistent")) / ".cache";
    auto file = cache / "korvel-deps" / "claude-code-linux-x64-2.1.325.tgz";
    if (!fs::is_regular_file(file)) return std::nullopt;
    return file;
}

TEST(PinnedRelease, InstallsAndAnswersLikeClaudeCode) {
    auto tarball = fetched_tarball();
    if (!tarball)
        GTEST_SKIP() << "run KORVEL_DEPS_CLAUDE_CODE=1 scripts/install-deps to fetch the release";
    std::string body;
    {
        std::ifstream in(*tarball, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        body = text.str();
    }
    auto release = Release::pinned("");
    loopback::HttpServer server;
    auto path = release.url;
    server->Get(path, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    release = Release::pinned(server.url(""));

    auto folder = tests::folder();
    auto config = config::Config::pinned(release, folder.path() / "cache");
    tests::Variable home("HOME", folder.path().string());
    tests::Variable xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(config.authentication_executable(), "claude") << "not installed yet";

    auto checked = config.check_version({}, [] { return false; });
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(config.authentication_executable(), config.executable);
    auto reported = config::reported_version(config.executable, {30, 0}, [] { return false; });
    ASSERT_TRUE(reported) << reported.error().message();
    EXPECT_EQ(*reported, "2.1.325");
    auto logged_in = config.authenticated();
    ASSERT_TRUE(logged_in) << logged_in.error().message();
    EXPECT_FALSE(*logged_in);
}

std::string sse(const std::vector<nlohmann::json>& events) {
    std::string text;
    for (const auto& event : events)
        text += "event: " + event["type"].get<std::string>() + "\ndata: " + event.dump() + "\n\n";
    return text;
}

// The answer of the loopback Messages API: a text, or a call of the korvel server's fs_read.
std::string answer(bool tool) {
    nlohmann::json block = tool ? nlohmann::json{{"type", "tool_use"},
                                                 {"id", "toolu_1"},
                                                 {"name", "mcp__korvel__fs_read"},
                                                 {"input", nlohmann::json::object()}}
                                : nlohmann::json{{"type", "text"}, {"text", ""}};
    nlohmann::json delta =
        tool ? nlohmann::json{{"type", "input_json_delta"},
                              {"partial_json", R"({"paths":["a.txt"]})"}}
             : nlohmann::json{{"type", "text_delta"}, {"text", "Hello from loopback"}};
    return sse(
        {{{"type", "message_start"},
          {"message",
           {{"id", "msg_1"},
            {"type", "message"},
            {"role", "assistant"},
            {"model", "claude-sonnet-4-5"},
            {"content", nlohmann::json::array()},
            {"stop_reason", nullptr},
            {"stop_sequence", nullptr},
            {"usage", {{"input_tokens", 5}, {"output_tokens", 1}}}}}},
         {{"type", "content_block_start"}, {"index", 0}, {"content_block", block}},
         {{"type", "content_block_delta"}, {"index", 0}, {"delta", delta}},
         {{"type", "content_block_stop"}, {"index", 0}},
         {{"type", "message_delta"},
          {"delta", {{"stop_reason", tool ? "tool_use" : "end_turn"}, {"stop_sequence", nullptr}}},
          {"usage", {{"output_tokens", 4}}}},
         {{"type", "message_stop"}}});
}

// The real program, installed from loopback, with a loopback Messages API and a fresh home.
struct RealProgram {
    explicit RealProgram(std::string body, bool tool)
        : body_(std::move(body)),
          release_(Release::pinned("")),
          folder_(tests::folder()),
          home_("HOME", folder_.path().string()),
          xdg_("XDG_CONFIG_HOME", std::nullopt),
          key_("ANTHROPIC_API_KEY", "sk-test"),
          telemetry_("DISABLE_TELEMETRY", "1"),
          traffic_("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1"),
          answer_(answer(tool)) {
        server_->Get(release_.url, [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(body_, "application/octet-stream");
        });
        server_->Post(".*", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(answer_, "text/event-stream");
        });
        release_ = Release::pinned(server_.url(""));
        base_.emplace("ANTHROPIC_BASE_URL", server_.url(""));
        provider_.emplace(config::Config::pinned(release_, folder_.path() / "cache"));
    }

    Claude& provider() { return *provider_; }

  private:
    std::string body_;
    Release release_;
    scratch::Folder folder_;
    tests::Variable home_, xdg_, key_, telemetry_, traffic_;
    std::optional<tests::Variable> base_;
    std::string answer_;
    loopback::HttpServer server_;
    std::optional<Claude> provider_;
};

std::optional<std::string> tarball_body() {
    auto tarball = fetched_tarball();
    if (!tarball) return std::nullopt;
    std::ifstream in(*tarball, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<core::session::Event> invoke(Claude& provider,
                                         std::vector<core::extension::tool::ToolInfo> tools) {
    core::session::Session session;
    session.events.emplace_back(core::Time{},
                                core::session::Event::Prompt{"claude", {}, std::nullopt, "hi", {}});
    auto events =
        provider.invoke({"sonnet", "default"}, session, std::nullopt, tools, [] { return false; });
    std::vector<core::session::Event> all;
    while (auto event = events->next())
        all.push_back(std::move(*event));
    return all;
}

TEST(PinnedRelease, TurnsAndModelsThroughTheMessagesApi) {
    auto body = tarball_body();
    if (!body)
        GTEST_SKIP() << "run KORVEL_DEPS_CLAUDE_CODE=1 scripts/install-deps to fetch the release";
    using core::session::Event;
    using core::session::ModelResponse;
    {
        RealProgram real(*body, false);
        ASSERT_TRUE(real.provider().install(nullptr));
        auto events = invoke(real.provider(), {});
        std::string text;
        for (const auto& event : events)
            if (auto* response = std::get_if<Event::Response>(&event.kind))
                if (auto* said = std::get_if<ModelResponse::Text>(&response->response.kind))
                    text += said->text;
        const auto& completion = std::get<Event::Completion>(events.back().kind);
        EXPECT_FALSE(completion.error) << completion.error->message();
        EXPECT_EQ(text, "Hello from loopback");

        auto models = real.provider().list_models();
        ASSERT_TRUE(models) << models.error().message();
        EXPECT_FALSE(models->empty());
        EXPECT_EQ(models->front().variant, "default");
    }
    {
        RealProgram real(*body, true);
        auto events =
            invoke(real.provider(), {{"fs_read", "Reads files", {{"type", "object"}}, false}});
        std::vector<std::string> calls;
        for (const auto& event : events)
            if (auto* response = std::get_if<Event::Response>(&event.kind))
                if (auto* call = std::get_if<ModelResponse::ToolCall>(&response->response.kind))
                    calls.push_back(call->name);
        const auto& completion = std::get<Event::Completion>(events.back().kind);
        EXPECT_FALSE(completion.error) << completion.error->message();
        EXPECT_EQ(completion.info.stop_reason,
                  core::session::StopReason::of(core::session::StopReason::Kind::ToolUse));
        EXPECT_EQ(calls, std::vector<std::string>{"fs_read"});
    }
}

}  // namespace
}  // namespace claude::install
