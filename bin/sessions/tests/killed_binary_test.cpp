// A session whose korvel was killed during a tool call continues against a service that, like
// the real one, refuses a request with a tool call that no result follows.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// Why the messages cannot be sent, as the Messages API says it; empty when they can.
std::string unpaired(const json& messages) {
    // Each assistant message is checked against the one right after it, which must come from the
    // user: a result further on does not count. With a call toolu_0003 in message 1, a toolu_0003
    // result in message 2 passes, while a message 2 that holds only text gives the error for
    // `messages.1`.
    for (std::size_t i = 0; i < messages.size(); ++i) {
        if (messages[i].value("role", "") != "assistant") continue;
        std::vector<std::string> missing;
        for (const auto& block : messages[i]["content"]) {
            if (block.value("type", "") != "tool_use") continue;
            bool answered = false;
            if (i + 1 < messages.size() && messages[i + 1].value("role", "") == "user")
                for (const auto& next : messages[i + 1]["content"])
                    answered = answered || (next.value("type", "") == "tool_result" &&
                                            next.value("tool_use_id", "") == block["id"]);
            if (!answered) missing.push_back(block["id"]);
        }
        if (!missing.empty())
            return fmt::format(
                "messages.{}: `tool_use` ids were found without `tool_result` blocks immediately "
                "after: {}. Each `tool_use` block must have a corresponding `tool_result` block "
                "in the next message.",
                i, fmt::join(missing, ", "));
    }
    return "";
}

// The Messages API with scripted answers, strict about tool results.
class StrictApi {
  public:
    // Both handlers match any path and hold `this`, so the object must stay where it was built.
    StrictApi() {
        server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
            response.set_content(R"({"id":"claude-test","max_tokens":8192})", "application/json");
        });
        server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            // A request can arrive while the test thread is in `answer` or `received`, so all
            // three take the lock.
            std::lock_guard lock(mutex_);
            // With exceptions off, a body that does not parse becomes a discarded value, which is
            // not an object and is refused as `not JSON`.
            auto body = json::parse(request.body, nullptr, false);
            // Recorded before the check, so refused requests count in `received` too, and the
            // tests' exact counts also rule out a refused try followed by a better one.
            requests.push_back(body);
            std::string refusal = body.is_object() ? unpaired(body["messages"]) : "not JSON";
            // A refused request leaves the scripted answers as they were; a well-formed one also
            // gets a 400 once they have run out.
            if (!refusal.empty() || answers_.empty()) {
                response.status = 400;
                json error = {{"type", "error"},
                              {"error",
                               {{"type", "invalid_request_error"},
                                {"message", refusal.empty() ? "no answer left" : refusal}}}};
                response.set_content(error.dump(), "application/json");
                return;
            }
            response.set_content(answers_.front(), "text/event-stream");
            answers_.pop_front();
        });
    }

    std::string base() const { return server_.url(""); }
    void answer(std::string stream) {
        std::lock_guard lock(mutex_);
        answers_.push_back(std::move(stream));
    }
    std::vector<json> received() {
        std::lock_guard lock(mutex_);
        return requests;
    }

  private:
    loopback::HttpServer server_;
    std::mutex mutex_;
    std::deque<std::string> answers_;
    std::vector<json> requests;
};

// `korvel run go` against `api`, once its tool has touched `started` in the workspace (at most a
// minute); none when it did not start or its tool never ran.
std::optional<platform::process::Child> run_until_the_tool_starts(binary::Home& home,
                                                                  const StrictApi& api) {
    binary::Environment endpoint = {{"ANTHROPIC_BASE_URL", api.base()}};
    platform::process::Command command{KORVEL_EXECUTABLE,
                                       {"run", "-m", "anthropic/claude-test:default", "go"}};
    command.environment = home.environment();
    command.environment.insert(command.environment.end(), endpoint.begin(), endpoint.end());
    command.directory = home.work();
    command.input = command.output = command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    if (!child) return std::nullopt;
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!std::filesystem::exists(home.work() / "started") &&
           std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(20ms);
    // The loop ends by the file or by the deadline, so the file is looked for once more to tell
    // which.
    if (!std::filesystem::exists(home.work() / "started")) return std::nullopt;
    return std::move(*child);
}

TEST(KilledBinary, ASessionKilledDuringAToolCallContinues) {
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    StrictApi api;
    // The tool touches `started` and then sleeps for 20 seconds, which leaves time to kill korvel
    // while the call is open. The second answer waits for the continued session.
    api.answer(
        answers::tool_call("toolu_0003", "terminal", {{"command", "touch started; sleep 20"}}));
    api.answer(answers::text({"Answered."}));
    binary::Environment endpoint = {{"ANTHROPIC_BASE_URL", api.base()}};
    auto child = run_until_the_tool_starts(home, api);
    ASSERT_TRUE(child) << "the tool never ran";
    child->kill();
    ASSERT_TRUE(child->wait(platform::process::Clock::now() + 30s));

    // One session exists in this home, so the query gives one line: 32 characters of identifier
    // and the line end, which is dropped.
    auto id = binary::sqlite(home.database(), "SELECT id FROM sessions");
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();
    // The tool's start as the last stored event shows that the kill came before any result was
    // saved.
    EXPECT_EQ(binary::sqlite(home.database(),
                             "SELECT json_extract(event, '$.type') FROM events ORDER BY position "
                             "DESC LIMIT 1"),
              "tool_start\n");

    auto outcome =
        binary::korvel(home, {"session", id, "--prompt", "next"}, std::nullopt, endpoint);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, "Answered.\n");
    auto requests = api.received();
    // One request came before the kill and one after. The second holds the prompt `go`, the tool
    // call, and one user message that carries both a result for the unfinished call and `next`, as
    // the strict check demands.
    ASSERT_EQ(requests.size(), 2u);
    auto messages = requests[1]["messages"];
    ASSERT_EQ(messages.size(), 3u) << messages.dump();
    EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "toolu_0003");
    EXPECT_EQ(messages[2]["content"][0]["content"], "korvel ended before the tool finished");
    EXPECT_EQ(messages[2]["content"][1]["text"], "next");
}

// An event stored beside the writer's by another program, which does not take the writer's claim.
void store_beside(const binary::Home& home, const std::string& id) {
    // Takes the first position after the session's last event. The row comes from a SELECT on the
    // session, so an identifier that matches none inserts nothing.
    binary::sqlite(home.database(),
                   "INSERT INTO events (session, position, time, event) SELECT id, (SELECT "
                   "max(position) + 1 FROM events WHERE session = id), 1, "
                   "'{\"type\":\"title\",\"title\":\"Elsewhere\"}' FROM sessions WHERE id = '" +
                       id + "'");
}

TEST(KilledBinary, ARollbackAfterAnEventStoredBesideTheTurnKeepsTheToolsResult) {
    binary::Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    StrictApi api;
    // The tool waits for the file `go`, so the test decides when it ends and can store its event
    // while the call is still open.
    const char* slow = "touch started; while [ ! -e go ]; do sleep 0.05; done; echo real-result";
    api.answer(answers::tool_call("toolu_0001", "terminal", {{"command", slow}}));
    // The same call again: the turn is rolled back to before this answer.
    api.answer(answers::tool_call("toolu_0001", "terminal", {{"command", "true"}}));
    api.answer(answers::text({"Answered."}));
    binary::Environment endpoint = {{"ANTHROPIC_BASE_URL", api.base()}};
    auto child = run_until_the_tool_starts(home, api);
    ASSERT_TRUE(child) << "the tool never ran";
    auto id = binary::sqlite(home.database(), "SELECT id FROM sessions");
    ASSERT_EQ(id.size(), 33u);
    id.pop_back();
    store_beside(home, id);
    // Must come after `store_beside`: creating `go` lets the tool finish, and the other program's
    // event has to be in place before the result is saved.
    std::ofstream(home.work() / "go") << "";
    auto ended = child->wait(platform::process::Clock::now() + 60s);
    ASSERT_TRUE(ended) << ended.error().message();
    // The turn fails on the second answer, which repeats toolu_0001, so the third answer is still
    // unused when the session continues.
    EXPECT_EQ(ended->code, 1);

    auto outcome =
        binary::korvel(home, {"session", id, "--prompt", "next"}, std::nullopt, endpoint);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto requests = api.received();
    ASSERT_EQ(requests.size(), 3u);
    auto messages = requests[2]["messages"];
    ASSERT_EQ(messages.size(), 3u) << messages.dump();
    EXPECT_EQ(messages[2]["content"][0]["tool_use_id"], "toolu_0001");
    // The tool's real output must have survived the rollback. Had the added event shifted the
    // position rolled back to, the saved result could be cut away with the second answer, leaving
    // the first call without its output.
    EXPECT_NE(messages[2]["content"][0].dump().find("real-result"), std::string::npos)
        << messages.dump();
    EXPECT_EQ(messages[2]["content"][1]["text"], "next");
}

}  // namespace
