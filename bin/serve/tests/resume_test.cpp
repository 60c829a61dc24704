// A served session stays as its client set it when its worker ends for want of work and the next
// input starts another one.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/interactive/tests/folders.hpp"
#include "bin/run/tests/answers.hpp"
#include "bin/serve/host.hpp"
#include "bin/store/folders.hpp"
#include "bin/store/shared.hpp"
#include "core/timed_iterator.hpp"
#include "extensions/common/workspace.hpp"
#include "net/tests/loopback.hpp"
#include "platform/env.hpp"
#include "platform/file_lock.hpp"
#include "stores/local/event.hpp"

namespace korvel::serve::host {
namespace {

using namespace std::chrono_literals;
using core::store::settings::SelectedModel;
using core::transport::input::Input;
using core::transport::session::UpdateSession;

// The streamed answer to a request body.
using Answering = std::function<std::string(const nlohmann::json& body)>;

// A fake Anthropic API that answers every request at once ("ok" unless told otherwise), with
// two models that take effort levels.
class Api {
  public:
    explicit Api(Answering answering = {}) : answering_(std::move(answering)) {
        server_->Post(
            "/v1/messages", [this](const httplib::Request& request, httplib::Response& response) {
                auto body = nlohmann::json::parse(request.body);
                {
                    std::lock_guard lock(mutex_);
                    bodies_.push_back(body);
                }
                changed_.notify_all();
                std::string answer;
                if (answering_) {
                    answer = answering_(body);
                } else {
                    std::lock_guard lock(mutex_);
                    answer = answer_;
                }
                loopback::reply(
                    response, {200, std::move(answer), "text/event-stream", {{"request-id", "r"}}});
            });
        server_->Get("/v1/models", [](const httplib::Request&, httplib::Response& response) {
            auto listed = nlohmann::json::array({model("claude-test"), model("claude-other")});
            loopback::reply(response,
                            {200, nlohmann::json{{"data", listed}, {"has_more", false}}.dump()});
        });
        server_->Get(R"(/v1/models/(.+))",
                     [](const httplib::Request& request, httplib::Response& response) {
                         loopback::reply(response, {200, model(request.matches[1]).dump()});
                     });
        platform::env::set("ANTHROPIC_BASE_URL", server_.url(""));
    }

    static nlohmann::json model(const std::string& id) {
        nlohmann::json level{{"supported", true}};
        return {
            {"id", id},
            {"max_tokens", 8192},
            {"capabilities", {{"effort", {{"supported", true}, {"low", level}, {"high", level}}}}}};
    }

    // Waits until `n` requests have arrived; the last one.
    nlohmann::json request(std::size_t n) {
        std::unique_lock lock(mutex_);
        bool arrived = changed_.wait_for(lock, 60s, [&] { return bodies_.size() >= n; });
        EXPECT_TRUE(arrived) << "only " << bodies_.size() << " of " << n << " requests";
        return arrived ? bodies_[n - 1] : nlohmann::json::object();
    }
    std::size_t count() {
        std::lock_guard lock(mutex_);
        return bodies_.size();
    }
    // What every later request is answered with.
    void answer(std::string text) {
        std::lock_guard lock(mutex_);
        answer_ = std::move(text);
    }

  private:
    Answering answering_;
    loopback::HttpServer server_;
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<nlohmann::json> bodies_;
    std::string answer_ = answers::text({"ok"});
};

bool eventually(const std::function<bool()>& done, std::chrono::seconds limit = 60s) {
    auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

void log_in() {
    (void)interactive_test::folders();
    auto store = store::shared();
    ASSERT_TRUE(store) << store.error();
    auto saved = (*store)->save_credential("anthropic", std::nullopt, "api-key",
                                           core::provider::Credential::ApiToken{"sk-test"});
    ASSERT_TRUE(saved) << saved.error().message;
}

// Whether the session's worker has let go of its claim, as it does when it ends.
bool claim_free(const std::string& id) {
    auto file = store::location()->path.parent_path() / "sessions" / (id + ".lock");
    auto other = platform::file_lock::LockFile::open(file, std::filesystem::perms::owner_all);
    return other && other->try_lock().value_or(false);
}

// What of a request the session's settings decide.
struct Sent {
    std::string model;
    std::string effort;  // empty without one
    std::set<std::string> tools;
    std::string system;
};

Sent sent(const nlohmann::json& body) {
    Sent seen{
        body.value("model", ""), "", {}, body.contains("system") ? body["system"].dump() : ""};
    if (body.contains("output_config")) seen.effort = body["output_config"].value("effort", "");
    for (const auto& tool : body.value("tools", nlohmann::json::array()))
        seen.tools.insert(tool.value("name", ""));
    return seen;
}

struct Row {
    const char* name;
    std::optional<std::string> created_mode;  // given at creation
    UpdateSession update;                     // sent after the first turn (its id is filled in)
    std::string mode;                         // the mode the state then shows
    std::string model;
    std::string effort;
    bool elsewhere = false;  // the update moved the session to another workspace
};

TEST(Resume, TheNextRequestAfterAnIdleEndUsesTheSettingsTheClientGave) {
    log_in();
    Api api;
    worker::ToolOptions options;
    options.mcp_configs = std::vector<std::filesystem::path>{};
    options.idle = 100ms;
    auto elsewhere = interactive_test::folders().root / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    SelectedModel start{"anthropic", std::nullopt, "claude-test", "default"};
    SelectedModel other{"anthropic", std::nullopt, "claude-other", "high"};

    std::vector<Row> rows{
        {"mode at creation", "Plan", {}, "Plan", "claude-test", ""},
        {"mode by update", std::nullopt, {.mode = "work"}, "Work", "claude-test", ""},
        {"model by update", std::nullopt, {.model = other}, "Chat", "claude-other", "high"},
        {"effort by update", std::nullopt, {.variant = "high"}, "Chat", "claude-test", "high"},
        {"mode and effort", "Plan", {.variant = "low"}, "Plan", "claude-test", "low"},
        {"workspace by update",
         std::nullopt,
         {.workspace = elsewhere},
         "Chat",
         "claude-test",
         "",
         true},
    };
    for (const auto& row : rows) {
        std::optional<Sent> live;  // the request without a pause
        for (bool pause : {false, true}) {
            SCOPED_TRACE(std::string(row.name) + (pause ? ", after an idle end" : ""));
            Host host(options);
            auto info = host.create_session({.prompt = "first",
                                             .model = start,
                                             .workspace = interactive_test::folders().work,
                                             .mode = row.created_mode});
            ASSERT_TRUE(info) << info.error().message;
            ASSERT_TRUE(eventually([&] { return !(*host.hub(info->id))->is_busy(); }));
            auto before = api.count();
            auto update = row.update;
            update.id = info->id;
            ASSERT_TRUE(host.update_session(update));
            if (pause) {
                ASSERT_TRUE(eventually([&] { return claim_free(info->id); }));
            }

            auto accepted = host.send_input({info->id, Input::Prompt{"next", {}, std::nullopt}});
            ASSERT_TRUE(accepted) << accepted.error().message;
            auto next = sent(api.request(before + 1));
            auto hub = *host.hub(info->id);
            ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
            auto state = hub->state();

            EXPECT_EQ(state.mode, row.mode);
            EXPECT_EQ(next.model, row.model);
            EXPECT_EQ(next.effort, row.effort);
            if (row.update.variant) {
                EXPECT_EQ(state.variant, row.effort);
            }
            if (row.update.model) {
                EXPECT_EQ(state.model->name, row.model);
                EXPECT_EQ(state.model->variant, row.effort);
            }
            auto session = hub->session();
            const auto* workspace = extension_common::workspace::current(session);
            ASSERT_TRUE(workspace);
            EXPECT_EQ(workspace->directory,
                      row.elsewhere ? elsewhere : interactive_test::folders().work);
            EXPECT_NE(next.system.find("The session is in " + row.mode + " mode"),
                      std::string::npos)
                << next.system;
            if (!live) {
                live = next;
            } else {
                EXPECT_EQ(next.tools, live->tools);
                EXPECT_EQ(next.system, live->system);
            }
        }
    }
}

// A prompt "call {json}" makes the model call the tool `name` with `input`; every other request
// (after a tool's result, or a task's own) is answered "ok", a prompt "slow" after 3 s.
std::string calling(const nlohmann::json& body) {
    static std::atomic<int> calls = 0;
    const auto& content = body["messages"].back()["content"];
    std::vector<std::string> texts;
    if (content.is_string()) texts.push_back(content);
    for (const auto& block : content.is_array() ? content : nlohmann::json::array())
        if (block.value("type", "") == "text") texts.push_back(block.value("text", ""));
    for (const auto& text : texts) {
        if (!text.starts_with("call ")) continue;
        auto asked = nlohmann::json::parse(text.substr(5));
        return answers::tool_call("toolu_" + std::to_string(++calls), asked["name"],
                                  asked["input"]);
    }
    if (texts == std::vector<std::string>{"slow"}) std::this_thread::sleep_for(3s);
    return answers::text({"ok"});
}

std::string call(const std::string& name, const nlohmann::json& input) {
    return "call " + nlohmann::json{{"name", name}, {"input", input}}.dump();
}

// What the session's last tool call returned: its contents, or its failure.
nlohmann::json last_result(const core::session::Session& session) {
    using core::session::ToolOutcome;
    for (auto it = session.events.rbegin(); it != session.events.rend(); ++it) {
        const auto* result = std::get_if<core::session::Event::ToolResult>(&it->second.kind);
        if (!result) continue;
        if (const auto* failure = std::get_if<ToolOutcome::Failure>(&result->outcome.kind))
            return {{"failure", failure->message}};
        const auto* output = std::get_if<ToolOutcome::Output>(&result->outcome.kind);
        if (!output) return {{"not run", true}};
        auto contents = nlohmann::json::array();
        for (const auto& content : output->contents) {
            if (const auto* json = std::get_if<core::session::Content::Json>(&content.kind))
                contents.push_back(json->value);
            else if (const auto* text = std::get_if<core::session::Content::Text>(&content.kind))
                contents.push_back(text->text);
        }
        return contents;
    }
    return nullptr;
}

struct Work {
    const char* name;
    std::string start;               // starts the work, which gets the id 1
    std::string settle;              // waits until it has finished
    std::vector<std::string> looks;  // what the tools tell of it
    std::string again;               // starts more work
    std::string id;                  // the key of the answers to `start` and `again` that names it
};

// What finished work left reads the same after the worker ended for want of work, or after the
// session moved to another workspace, and new work gets a new id; what is finished does not keep
// the worker.
TEST(Resume, FinishedWorkReadsTheSameAfterAnIdleEndAndItsIdsStayItsOwn) {
    log_in();
    Api api(calling);
    worker::ToolOptions options;
    options.mcp_configs = std::vector<std::filesystem::path>{};
    options.idle = 100ms;  // the linger is the long default one
    auto none = nlohmann::json::object();
    std::vector<Work> rows{
        {"a background job",
         call("terminal", {{"command", "echo job-output; exit 3"}, {"background", true}}),
         call("terminal_wait", {{"jobIds", {"1"}}}),
         {call("terminal_status", {{"jobId", "1"}})},
         call("terminal", {{"command", "echo more"}, {"background", true}}),
         "jobId"},
        {"a background task",
         call("task", {{"prompt", "look around"}, {"background", true}}),
         call("task_wait", {{"taskIds", {"1"}}}),
         {call("task_status", {{"taskId", "1"}})},
         call("task", {{"prompt", "look again"}, {"background", true}}),
         "taskId"},
        {"an emulated terminal whose program exited",
         call("termemu_open", {{"command", "printf screen-text; exit 4"}}),
         call("termemu_snapshot", {{"terminal", "1"}, {"waitForExit", true}}),
         {call("termemu_snapshot", {{"terminal", "1"}}), call("termemu_list", none)},
         call("termemu_open", {{"command", "printf more"}}),
         "terminal"},
    };
    auto elsewhere = interactive_test::folders().root / "elsewhere";
    std::filesystem::create_directories(elsewhere);
    std::vector<std::pair<Work, bool>> ways;  // each row after an idle end, then after a move
    for (const auto& row : rows)
        for (bool moved : {false, true})
            ways.emplace_back(row, moved);
    for (const auto& [row, moved] : ways) {
        SCOPED_TRACE(fmt::format("{}, {}", row.name, moved ? "a workspace change" : "an idle end"));
        Host host(options);
        auto info = host.create_session(
            {.prompt = row.start,
             .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
             .workspace = interactive_test::folders().work,
             .mode = "Work"});
        ASSERT_TRUE(info) << info.error().message;
        auto hub = *host.hub(info->id);
        ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
        auto started = last_result(hub->session());
        ASSERT_EQ(started[0].value(row.id, ""), "1") << started;
        auto turn = [&](const std::string& prompt) {
            auto accepted = host.send_input({info->id, Input::Prompt{prompt, {}, std::nullopt}});
            EXPECT_TRUE(accepted) << accepted.error().message;
            EXPECT_TRUE(eventually([&] { return !hub->is_busy(); }));
            return last_result(hub->session());
        };
        (void)turn(row.settle);
        std::vector<nlohmann::json> before;
        for (const auto& look : row.looks)
            before.push_back(turn(look));

        if (moved) {
            ASSERT_TRUE(host.update_session({.id = info->id, .workspace = elsewhere}));
            ASSERT_TRUE(eventually([&] { return hub->info().directory == elsewhere; }));
        } else {
            EXPECT_TRUE(eventually([&] { return claim_free(info->id); }, 10s))
                << "the worker still runs";
        }
        for (std::size_t i = 0; i < row.looks.size(); ++i)
            EXPECT_EQ(turn(row.looks[i]), before[i]);
        auto again = turn(row.again);
        EXPECT_EQ(again[0].value(row.id, ""), "2") << again;
    }
}

// Work that still runs keeps the worker past the idle time; once it has finished the worker ends,
// and what the work left reads as it ended.
TEST(Resume, RunningWorkKeepsTheWorkerUntilItHasFinished) {
    log_in();
    Api api(calling);
    worker::ToolOptions options;
    options.mcp_configs = std::vector<std::filesystem::path>{};
    options.idle = 100ms;
    struct Running {
        const char* name;
        std::string start;  // runs for 3 s
        std::string look;
        std::function<void(const nlohmann::json&)> check;  // of what `look` answers at the end
    };
    std::vector<Running> rows{
        {"a background job",
         call("terminal", {{"command", "sleep 3; echo late"}, {"background", true}}),
         call("terminal_status", {{"jobId", "1"}}),
         [](const nlohmann::json& looked) {
             EXPECT_EQ(looked[0].value("status", ""), "completed") << looked;
             EXPECT_EQ(looked[0].value("stdout", ""), "late\n") << looked;
         }},
        {"a background task", call("task", {{"prompt", "slow"}, {"background", true}}),
         call("task_status", {{"taskId", "1"}}),
         [](const nlohmann::json& looked) {
             EXPECT_EQ(looked[0].value("status", ""), "completed") << looked;
             EXPECT_EQ(looked[0].value("result", ""), "ok") << looked;
         }},
        {"an emulated terminal", call("termemu_open", {{"command", "sleep 3; printf late"}}),
         call("termemu_snapshot", {{"terminal", "1"}}),
         [](const nlohmann::json& looked) {
             EXPECT_EQ(looked[0].value("status", ""), "exited") << looked;
             EXPECT_NE(looked[1].get<std::string>().find("late"), std::string::npos) << looked;
         }},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        Host host(options);
        auto info = host.create_session(
            {.prompt = row.start,
             .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
             .workspace = interactive_test::folders().work,
             .mode = "Work"});
        ASSERT_TRUE(info) << info.error().message;
        auto hub = *host.hub(info->id);
        ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
        std::this_thread::sleep_for(1s);
        EXPECT_FALSE(claim_free(info->id)) << "the worker ended while its work ran";

        EXPECT_TRUE(eventually([&] { return claim_free(info->id); }, 15s))
            << "the worker still runs";
        ASSERT_TRUE(host.send_input({info->id, Input::Prompt{row.look, {}, std::nullopt}}));
        ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
        row.check(last_result(hub->session()));
    }
}

// A move to another workspace ends the job still running in the old one, which stays readable
// under its id, as a worker's end would; it is not left running out of every tool's reach.
TEST(Resume, AMoveEndsTheRunningJobAndKeepsItReadable) {
    log_in();
    Api api(calling);
    worker::ToolOptions options;
    options.mcp_configs = std::vector<std::filesystem::path>{};
    Host host(options);
    auto marker = interactive_test::folders().root / "job-still-ran";
    std::filesystem::remove(marker);
    auto info = host.create_session(
        {.prompt = call("terminal",
                        {{"command", "echo started; sleep 5; touch '" + marker.string() + "'"},
                         {"background", true}}),
         .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
         .workspace = interactive_test::folders().work,
         .mode = "Work"});
    ASSERT_TRUE(info) << info.error().message;
    auto hub = *host.hub(info->id);
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    auto elsewhere = interactive_test::folders().root / "moved";
    std::filesystem::create_directories(elsewhere);
    ASSERT_TRUE(host.update_session({.id = info->id, .workspace = elsewhere}));
    ASSERT_TRUE(eventually([&] { return hub->info().directory == elsewhere; }));
    ASSERT_TRUE(host.send_input(
        {info->id, Input::Prompt{call("terminal_status", {{"jobId", "1"}}), {}, std::nullopt}}));
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    auto looked = last_result(hub->session());
    ASSERT_TRUE(looked.is_array()) << looked;
    EXPECT_NE(looked[0].value("status", "running"), "running") << looked;
    EXPECT_EQ(looked[0].value("stdout", ""), "started\n") << looked;
    std::this_thread::sleep_for(6s);
    EXPECT_FALSE(std::filesystem::exists(marker)) << "the job went on running";
    EXPECT_TRUE(host.remove_session(info->id));
}

// An input counted while the session's worker had ended is taken back when no new worker can take
// it, so that the session does not read busy for ever.
TEST(Resume, AnInputThatNoRestartedWorkerTakesIsNotCounted) {
    log_in();
    Api api;
    worker::ToolOptions options;
    options.idle = 50ms;
    using Kind = core::transport::TransportError::Kind;
    struct Case {
        const char* name;
        Kind kind;
        // Makes the restart fail; what it returns undoes that.
        std::function<std::function<void()>(const std::string& id)> fail;
    };
    std::vector<Case> cases{
        {"another process writes the session", Kind::Conflict,
         [](const std::string& id) -> std::function<void()> {
             auto file = store::location()->path.parent_path() / "sessions" / (id + ".lock");
             auto other = std::make_shared<platform::file_lock::LockFile>(
                 *platform::file_lock::LockFile::open(file, std::filesystem::perms::owner_all));
             EXPECT_TRUE(other->try_lock().value_or(false));
             return [other]() mutable { other.reset(); };
         }},
        {"the account has no credential", Kind::Internal,
         [](const std::string&) -> std::function<void()> {
             EXPECT_TRUE((*store::shared())->remove_credential("anthropic", std::nullopt));
             return [] { log_in(); };
         }},
        {"no descriptor is left", Kind::Unavailable,
         [](const std::string&) -> std::function<void()> {
             rlimit before{};
             EXPECT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
             rlimit few = before;
             few.rlim_cur = std::min<rlim_t>(before.rlim_cur, 1024);
             EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
             auto taken = std::make_shared<std::vector<int>>();
             for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
                 taken->push_back(fd);
             return [taken, before] {
                 for (int fd : *taken)
                     ::close(fd);
                 EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
             };
         }},
    };
    for (const auto& row : cases) {
        SCOPED_TRACE(row.name);
#ifdef __SANITIZE_ADDRESS__
        // The undefined-behaviour sanitizer opens a pipe to tell whether an object's memory can
        // be read before it checks the object's type; with no descriptor left it takes every
        // object for a wrong one. The other rows run.
        if (row.kind == Kind::Unavailable) continue;
#endif
        Host host(options);
        auto info = host.create_session(
            {.prompt = "first",
             .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
             .workspace = interactive_test::folders().work});
        ASSERT_TRUE(info) << info.error().message;
        auto hub = *host.hub(info->id);
        ASSERT_TRUE(eventually([&] { return !hub->is_busy() && claim_free(info->id); }));

        auto undo = row.fail(info->id);
        auto refused = host.send_input({info->id, Input::Prompt{"next", {}, std::nullopt}});
        undo();
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error().kind, row.kind) << refused.error().message;
        EXPECT_FALSE(hub->is_busy());
        EXPECT_TRUE(hub->state().queued.empty());

        auto before = api.count();
        auto accepted = host.send_input({info->id, Input::Prompt{"again", {}, std::nullopt}});
        ASSERT_TRUE(accepted) << accepted.error().message;
        EXPECT_FALSE(*accepted) << "the refused input is not ahead of this one";
        (void)api.request(before + 1);
        ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
        EXPECT_TRUE(host.remove_session(info->id));
    }
}

// However few descriptors are left, a session is created with its MCP server or refused as
// unavailable for now: never created without it.
TEST(Resume, ASessionIsNeverCreatedWithoutTheMcpServerItCouldNotStart) {
    log_in();
    Api api;
    auto config = interactive_test::folders().root / "counted-mcp.json";
    auto log = interactive_test::folders().root / "counted-mcp.log";
    std::filesystem::remove(log);
    std::ofstream(config, std::ios::trunc)
        << nlohmann::json{{"mcpServers",
                           {{"counted",
                             {{"command", MCP_FAKE_SERVER}, {"args", {"legacy", log.string()}}}}}}}
               .dump();
    auto starts = [&] {
        std::ifstream lines(log);
        std::size_t seen = 0;
        for (std::string line; std::getline(lines, line);)
            if (line.find(R"("method":"initialize")") != std::string::npos) ++seen;
        return seen;
    };
    worker::ToolOptions options;
    options.mcp_configs = std::vector{config};
    Host host(options);
    auto create = [&] {
        return host.create_session(
            {.prompt = "first",
             .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
             .workspace = interactive_test::folders().work,
             .mode = "Work"});
    };
    auto finish = [&](const std::string& id) {
        auto hub = *host.hub(id);
        EXPECT_TRUE(eventually([&] { return !hub->is_busy(); }));
        EXPECT_TRUE(host.remove_session(id));
    };
    // The first session loads what every later one shares (the HTTP library among them), as
    // `korvel serve` does when it starts.
    auto first = create();
    ASSERT_TRUE(first) << first.error().message;
    (void)api.request(1);
    finish(first->id);
    std::size_t created = 0, refused = 0;
    for (int left = 0; left <= 16; ++left) {
        SCOPED_TRACE(fmt::format("{} descriptors left", left));
#ifdef __SANITIZE_ADDRESS__
        // See AnInputThatNoRestartedWorkerTakesIsNotCounted: the sanitizer needs descriptors.
        if (left < 16) continue;
#endif
        rlimit before{};
        ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &before), 0);
        rlimit few = before;
        few.rlim_cur = std::min<rlim_t>(before.rlim_cur, 1024);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &few), 0);
        std::vector<int> taken;
        for (int fd; (fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0;)
            taken.push_back(fd);
        for (int i = 0; i < left && !taken.empty(); ++i) {
            ::close(taken.back());
            taken.pop_back();
        }
        auto requests = api.count();
        auto started = starts();
        auto info = create();
        for (int fd : taken)
            ::close(fd);
        ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &before), 0);
        if (!info) {
            ++refused;
            EXPECT_EQ(info.error().kind, core::transport::TransportError::Kind::Unavailable)
                << info.error().message;
            continue;
        }
        ++created;
        EXPECT_EQ(starts(), started + 1) << "created without its MCP server";
        auto hub = *host.hub(info->id);
        ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
        // The turn's own request may have found no descriptor left: the turn then failed.
        if (api.count() > requests) {
            auto tools = sent(api.request(requests + 1)).tools;
            EXPECT_TRUE(std::ranges::any_of(
                tools, [](const auto& name) { return name.find("counted") != std::string::npos; }))
                << "created without its MCP server: " << testing::PrintToString(tools);
        }
        EXPECT_TRUE(host.remove_session(info->id));
    }
    EXPECT_GT(created, 0u);
}

// Each event as the store keeps it, with its time.
std::vector<std::string> encoded(const core::session::Session& session) {
    std::vector<std::string> texts;
    for (const auto& [time, event] : session.events)
        texts.push_back(std::to_string(time.time_since_epoch().count()) + " " +
                        local::event::encode(event).value_or("?"));
    return texts;
}

// What a watch has delivered until it stays silent for a moment: each event's index and text.
std::vector<std::pair<std::size_t, std::string>> drain(
    core::TimedIterator<core::transport::watch::Update>& watch) {
    std::vector<std::pair<std::size_t, std::string>> seen;
    for (;;) {
        auto update = watch.next_until(std::chrono::steady_clock::now() + 300ms);
        if (!update) return seen;
        if (const auto* event = std::get_if<core::transport::watch::Update::Event>(&update->kind))
            seen.emplace_back(event->index, std::to_string(event->time.time_since_epoch().count()) +
                                                " " +
                                                local::event::encode(*event->event).value_or("?"));
    }
}

// A prompt that must start the session's worker again is answered as soon as the worker can take
// it, before the session's MCP servers have started; its turn then has their tools. When the
// tools then cannot be made, the input is taken back and the session records why; a command,
// which needs the tools' names, is still refused in its answer.
TEST(Resume, APromptIsAnsweredBeforeTheMcpServersOfAStartingWorker) {
    log_in();
    Api api;
    auto root = interactive_test::folders().root;
    auto gate = root / "mcp-gate";
    auto config = root / "gated-mcp.json";
    auto configure = [&](const std::string& text) {
        std::ofstream(config, std::ios::trunc) << text;
    };
    auto server = fmt::format("while [ ! -e '{}' ]; do sleep 0.01; done; exec '{}' legacy",
                              gate.string(), MCP_FAKE_SERVER);
    auto servers = nlohmann::json{{"mcpServers",
                                   {{"gated", {{"command", "/bin/sh"}, {"args", {"-c", server}}}}}}}
                       .dump();
    configure(servers);
    std::ofstream(gate).put('\n');
    worker::ToolOptions options;
    options.mcp_configs = std::vector{config};
    options.idle = 50ms;
    options.linger = 50ms;
    Host host(options);
    auto info = host.create_session(
        {.prompt = "first",
         .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
         .workspace = interactive_test::folders().work,
         .mode = "Work"});
    ASSERT_TRUE(info) << info.error().message;
    auto hub = *host.hub(info->id);
    auto first = sent(api.request(1)).tools;
    auto served = std::ranges::count_if(
        first, [](const auto& name) { return name.find("gated") != std::string::npos; });
    ASSERT_GT(served, 0) << "the MCP server's tools are not offered: "
                         << testing::PrintToString(first);
    auto idle_end = [&] {
        return eventually([&] { return !hub->is_busy() && claim_free(info->id); });
    };
    ASSERT_TRUE(idle_end());

    // The server cannot start until the gate is there again: the answer does not wait for it.
    std::filesystem::remove(gate);
    auto sending = std::async(std::launch::async, [&] {
        return host.send_input({info->id, Input::Prompt{"second", {}, std::nullopt}});
    });
    bool answered = sending.wait_for(20s) == std::future_status::ready;
    std::ofstream(gate).put('\n');
    ASSERT_TRUE(answered) << "the answer waited for the MCP server";
    auto accepted = sending.get();
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_FALSE(*accepted);
    EXPECT_EQ(sent(api.request(2)).tools, first);
    ASSERT_TRUE(idle_end());

    // Tools that cannot be made: the prompt was answered, so the failure follows in the session.
    configure("{ not json");
    auto refused_before = hub->session().events.size();
    auto accepted_again = host.send_input({info->id, Input::Prompt{"third", {}, std::nullopt}});
    ASSERT_TRUE(accepted_again) << accepted_again.error().message;
    ASSERT_TRUE(idle_end());
    auto events = hub->session().events;
    ASSERT_GT(events.size(), refused_before);
    const auto* failed = std::get_if<core::session::Event::Completion>(&events.back().second.kind);
    ASSERT_TRUE(failed && failed->error) << "no failed completion";
    EXPECT_TRUE(hub->state().queued.empty());
    EXPECT_FALSE(hub->state().activity);
    auto stored = (*store::shared())->load_session(info->id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(encoded(**stored), encoded(hub->session()));
    auto command = host.send_input({info->id, Input::Command{"usage", ""}});
    ASSERT_FALSE(command);
    EXPECT_EQ(command.error().kind, core::transport::TransportError::Kind::Internal);
    auto mode = hub->state().mode;
    auto patched = host.update_session({.id = info->id, .mode = "Plan"});
    ASSERT_FALSE(patched) << "a change that no worker can take is not shown as made";
    EXPECT_EQ(hub->state().mode, mode);
    EXPECT_FALSE(hub->is_busy());

    configure(servers);
    ASSERT_TRUE(idle_end());
    auto mended = host.send_input({info->id, Input::Prompt{"fourth", {}, std::nullopt}});
    ASSERT_TRUE(mended) << mended.error().message;
    EXPECT_EQ(sent(api.request(3)).tools, first);
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    EXPECT_EQ(hub->state().mode, mode) << "the settings passed over the failed start";
    EXPECT_TRUE(host.remove_session(info->id));
}

// A turn of a new session that fails is a failed completion among its events, not only a line on
// the server's error output.
TEST(Resume, ATurnThatFailsIsAFailedCompletionOfTheSession) {
    log_in();
    Api api;
    api.answer(answers::start() + answers::stop("end_turn"));  // no text, no tool call
    Host host(worker::ToolOptions{});
    auto info = host.create_session(
        {.prompt = "first",
         .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
         .workspace = interactive_test::folders().work});
    ASSERT_TRUE(info) << info.error().message;
    auto hub = *host.hub(info->id);
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    auto watch = host.watch_session(info->id, 0);
    ASSERT_TRUE(watch);
    std::string failed;
    for (const auto& [index, text] : drain(**watch))
        if (text.find(R"("type":"completion")") != std::string::npos &&
            text.find(R"("error")") != std::string::npos)
            failed = text;
    EXPECT_NE(failed.find("model returned no text or tool calls"), std::string::npos) << failed;
    auto stored = (*store::shared())->load_session(info->id);
    ASSERT_TRUE(stored && *stored);
    EXPECT_EQ(encoded(**stored).size(), encoded(hub->session()).size());
    EXPECT_TRUE(host.remove_session(info->id));
}

// The events of a session that no worker, watch or request uses leave the server's memory, and
// come back from the store whole, in order and once each, when a request or a watch asks.
TEST(Resume, TheEventsOfAnUnusedSessionLeaveMemoryAndComeBackWhole) {
    log_in();
    Api api;
    worker::ToolOptions options;
    options.idle = 50ms;
    Host host(options, {.period = 20ms, .keep = 100ms});
    auto info = host.create_session(
        {.prompt = "first",
         .model = SelectedModel{"anthropic", std::nullopt, "claude-test", "default"},
         .workspace = interactive_test::folders().work});
    ASSERT_TRUE(info) << info.error().message;
    auto hub = *host.hub(info->id);
    ASSERT_TRUE(eventually([&] { return !hub->is_busy() && claim_free(info->id); }));
    auto before = host.get_session(info->id);
    ASSERT_TRUE(before) << before.error().message;
    ASSERT_GT(before->first.events.size(), 2u);

    ASSERT_TRUE(eventually([&] { return hub->held() == 0; })) << "the events stay in memory";
    auto again = host.get_session(info->id);
    ASSERT_TRUE(again) << again.error().message;
    EXPECT_EQ(encoded(again->first), encoded(before->first));

    ASSERT_TRUE(eventually([&] { return hub->held() == 0; }));
    auto watch = host.watch_session(info->id, 0);
    ASSERT_TRUE(watch) << watch.error().message;
    auto backlog = drain(**watch);
    ASSERT_EQ(backlog.size(), before->first.events.size());
    for (std::size_t i = 0; i < backlog.size(); ++i) {
        EXPECT_EQ(backlog[i].first, i);
        EXPECT_EQ(backlog[i].second, encoded(before->first)[i]);
    }
    // A watched session keeps its events; the next turn reaches the watch after them.
    std::this_thread::sleep_for(300ms);
    EXPECT_EQ(hub->held(), before->first.events.size());
    ASSERT_TRUE(host.send_input({info->id, Input::Prompt{"next", {}, std::nullopt}}));
    ASSERT_TRUE(eventually([&] { return !hub->is_busy(); }));
    auto later = drain(**watch);
    auto whole = host.get_session(info->id);
    ASSERT_TRUE(whole);
    auto texts = encoded(whole->first);
    ASSERT_GT(texts.size(), backlog.size());
    ASSERT_EQ(backlog.size() + later.size(), texts.size());
    for (std::size_t i = 0; i < later.size(); ++i) {
        EXPECT_EQ(later[i].first, backlog.size() + i);
        EXPECT_EQ(later[i].second, texts[backlog.size() + i]);
    }

    // Once the watch is gone, so are the events again.
    watch->reset();
    ASSERT_TRUE(eventually([&] { return hub->held() == 0; }));
    EXPECT_TRUE(host.remove_session(info->id));
}

}  // namespace
}  // namespace korvel::serve::host
