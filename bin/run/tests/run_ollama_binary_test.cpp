// `korvel run` against a loopback fake of a local Ollama server.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"

namespace {

using binary::Home;
using binary::json_lines;
using binary::korvel;
using namespace std::chrono_literals;

// A text answer in two lines, then the last line with the counts: 120 tokens of prompt (45 of
// them from the server's cache) and 9 generated.
const std::string answer =
    R"({"model":"qwen-test","created_at":"2026-01-05T10:00:00Z","message":{"role":"assistant","content":"Hello"},"done":false})"
    "\n"
    R"({"model":"qwen-test","created_at":"2026-01-05T10:00:01Z","message":{"role":"assistant","content":" from Ollama."},"done":false})"
    "\n"
    R"({"model":"qwen-test","created_at":"2026-01-05T10:00:02Z","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop","prompt_eval_count":120,"prompt_eval_cached_count":45,"eval_count":9})"
    "\n";

// The server's API with one installed model, `qwen-test`, that neither thinks nor names its
// context size; every request is kept.
class OllamaServer {
  public:
    OllamaServer() {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            received_.push_back({request.method, request.path, request.body});
            if (request.path == "/api/version")
                response.set_content(R"({"version":"0.12.0"})", "application/json");
            else if (request.path == "/api/tags")
                response.set_content(R"({"models":[{"name":"qwen-test","size":1}]})",
                                     "application/json");
            else if (request.path == "/api/show")
                response.set_content(R"({"capabilities":["completion","tools"]})",
                                     "application/json");
            else if (request.path == "/api/ps")
                response.set_content(R"({"models":[]})", "application/json");
            else if (request.path == "/api/chat")
                response.set_content(answer, "application/x-ndjson");
            else
                response.status = 404;
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string base() const { return server_.url(""); }

    struct Received {
        std::string method;
        std::string path;
        std::string body;
    };
    std::vector<Received> received(const std::string& path) const {
        std::lock_guard lock(mutex_);
        std::vector<Received> found;
        for (const auto& request : received_)
            if (request.path == path) found.push_back(request);
        return found;
    }

  private:
    mutable std::mutex mutex_;
    std::vector<Received> received_;
    loopback::HttpServer server_;  // last, so that it stops first
};

struct Ollama {
    Home home;
    OllamaServer server;

    Ollama() { home.write("config/korvel/korvel.yml", "titles: false\n"); }

    binary::Outcome run(std::vector<std::string> arguments) {
        return korvel(home, std::move(arguments), std::nullopt,
                      {{"OLLAMA_BASE_URL", server.base() + "/"}});
    }
};

TEST(RunOllama, PrintsTheAnswerOfTheLocalServer) {
    Ollama fake;
    auto outcome = fake.run({"run", "-m", "ollama/qwen-test:default", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Hello from Ollama.\n");
    EXPECT_EQ(outcome.err, "");

    auto chats = fake.server.received("/api/chat");
    ASSERT_EQ(chats.size(), 1u);
    EXPECT_EQ(chats[0].method, "POST");
    auto body = nlohmann::json::parse(chats[0].body);
    EXPECT_EQ(body["model"], "qwen-test");
    EXPECT_EQ(body["stream"], true);
    EXPECT_EQ(body["shift"], false);
    EXPECT_EQ(body["truncate"], false);
    EXPECT_FALSE(body.contains("think")) << "the default variant leaves thinking to the model";
    EXPECT_FALSE(body["tools"].empty());
    ASSERT_FALSE(body["messages"].empty());
    EXPECT_EQ(body["messages"].front()["role"], "system");
    EXPECT_EQ(body["messages"].back(), nlohmann::json({{"content", "hi"}, {"role", "user"}}));
    for (const auto& show : fake.server.received("/api/show"))
        EXPECT_EQ(show.body, R"({"model":"qwen-test"})");
}

TEST(RunOllama, EventsEndWithTheUsageOfTheAnswer) {
    Ollama fake;
    auto outcome = fake.run(
        {"run", "--format", "events", "-m", "ollama/qwen-test:default", "--no-tools", "hi"});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    auto events = json_lines(outcome.out);
    ASSERT_FALSE(events.empty());
    const auto& last = events.back();
    EXPECT_EQ(last["type"], "completion") << last;
    EXPECT_FALSE(last.contains("error")) << last;
    EXPECT_EQ(last["info"]["stop_reason"], "end_turn") << last;
    EXPECT_EQ(last["info"]["model"], "qwen-test") << last;
    EXPECT_EQ(last["usage"], nlohmann::json({{"input", 75},
                                             {"output", 9},
                                             {"cache_read", 45},
                                             {"cache_write", 0},
                                             {"reasoning", 0}}));
    auto body = nlohmann::json::parse(fake.server.received("/api/chat").at(0).body);
    EXPECT_FALSE(body.contains("tools"));
}

TEST(RunOllama, AStoppedServerIsNamedAsSuch) {
    Home home;
    std::uint16_t port = [] {
        auto listener = platform::tcp::Listener::loopback();
        EXPECT_TRUE(listener);
        return listener ? listener->port() : std::uint16_t{9};
    }();
    auto start = std::chrono::steady_clock::now();
    auto outcome = korvel(home, {"run", "-m", "ollama/qwen-test:default", "hi"}, std::nullopt,
                          {{"OLLAMA_BASE_URL", fmt::format("http://127.0.0.1:{}", port)}});
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err,
              "Error: ollama: the server is not running (start it with `ollama serve`)\n");
}

}  // namespace
