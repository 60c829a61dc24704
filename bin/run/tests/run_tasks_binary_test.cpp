/*
 * Runs the korvel binary against scripted Anthropic endpoints on the loopback interface and checks
 * how a session delegates work to tasks. Each fake API tells a task's request from a top-level one
 * by the "probe:" prefix of its first message, and answers with either text or tool calls as an
 * event stream. The tests pass the API's address in ANTHROPIC_BASE_URL, wait for the process to
 * end, and read the JSON events it printed. One script walks through foreground, background and
 * waiting calls in order; the other asks for more tasks at once than may run.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <httplib.h>
#include <nlohmann/json.hpp>

#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "net/tests/loopback.hpp"

namespace {

using binary::Home;

// The Anthropic Messages endpoint of a conversation that delegates: the top-level turn calls
// `task` in the foreground, then in the background, then `task_wait`, then answers; every
// request of a task (its first message is the task's prompt) answers with text at once.
class DelegatingApi {
  public:
    // The POST handler captures `this` and works on the members, so the object has to stay at one
    // address while the server runs.
    DelegatingApi() {
        server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
            loopback::reply(response, {200, R"({"id":"claude-test","max_tokens":8192})"});
        });
        server_->Post(".*", [this](const httplib::Request& request, httplib::Response& response) {
            auto body = nlohmann::json::parse(request.body);
            // A message's content may be a plain string or a list of blocks; for a list the text
            // of the first block is taken, or an empty string if it has none.
            auto first = body["messages"][0]["content"];
            auto text = first.is_string() ? first.get<std::string>()
                                          : first[0].value("text", std::string());
            // Task requests return before the counter below. The background task may ask at any
            // moment, and counting it would shift the script of the top-level turn.
            if (text.starts_with("probe:")) {
                loopback::reply(response, stream("Task answer to " + text));
                return;
            }
            // Overwritten by each top-level request, so after the run it holds the time of the
            // last one, which the test compares with the end of the process.
            last_answer_ = std::chrono::steady_clock::now();
            // The counter picks the step and moves on: requests 0, 1 and 2 get a tool call each,
            // and request 3 and later ones get the closing text.
            switch (top_level_++) {
                case 0:
                    loopback::reply(response, call("toolu_1", "task",
                                                   {{"prompt", "probe: look"}, {"name", "probe"}}));
                    return;
                case 1:
                    loopback::reply(response,
                                    call("toolu_2", "task",
                                         {{"prompt", "probe: later"}, {"background", true}}));
                    return;
                case 2:
                    // Task "2" is the background one: ids count up from "1", which the foreground
                    // call took.
                    loopback::reply(response, call("toolu_3", "task_wait", {{"taskIds", {"2"}}}));
                    return;
                default:
                    loopback::reply(response, stream("All done."));
            }
        });
    }
    std::string base() const { return server_.url(""); }
    // Meaningful once a top-level request has come in; before that it is the clock's zero point.
    std::chrono::steady_clock::time_point last_answer() const { return last_answer_; }

  private:
    static loopback::Answer stream(const std::string& text) {
        return {200, answers::text({text}), "text/event-stream", {{"request-id", "req_1"}}};
    }
    static loopback::Answer call(const std::string& id, const std::string& name,
                                 const nlohmann::json& arguments) {
        return {200,
                answers::tool_call(id, name, arguments),
                "text/event-stream",
                {{"request-id", "req_1"}}};
    }
    loopback::HttpServer server_;
    // Atomic because handlers run on the server's threads, and the test's thread reads the time
    // below.
    std::atomic<int> top_level_ = 0;
    std::atomic<std::chrono::steady_clock::time_point> last_answer_{};
};

// The JSON value of the tool result with the call id.
nlohmann::json result_of(const std::vector<nlohmann::json>& events, const std::string& id) {
    for (const auto& event : events)
        if (event["type"] == "tool_result" && event["id"] == id)
            return event["outcome"]["contents"][0]["value"];
    ADD_FAILURE() << "no result of " << id;
    return nullptr;
}

TEST(RunTasksBinary, DelegatesInTheForegroundAndTheBackgroundAndWaits) {
    Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    DelegatingApi api;
    auto outcome = binary::korvel(
        home, {"run", "--format", "events", "-m", "anthropic/claude-test:default", "delegate"},
        std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    auto ended = std::chrono::steady_clock::now();
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    // The process must end promptly after the last answer; finished tasks may not hold it open.
    // The end is taken right after the binary returns, before its output is parsed.
    EXPECT_LT(ended - api.last_answer(), std::chrono::seconds(1));
    auto events = binary::json_lines(outcome.out);

    bool prompt_seen = false;
    // A task's own events come wrapped: the outer one has type "task" and the task's id, and the
    // inner one says what happened.
    for (const auto& event : events)
        if (event["type"] == "task" && event["id"] == "1" && event["event"]["type"] == "prompt")
            prompt_seen = true;
    EXPECT_TRUE(prompt_seen) << outcome.out;

    auto foreground = result_of(events, "toolu_1");
    // These two vary or are of no interest here, so only their types are checked. They are then
    // erased, which lets the comparison below be exact and catch any unexpected field.
    EXPECT_TRUE(foreground["elapsedMs"].is_number()) << foreground;
    EXPECT_TRUE(foreground["model"].is_string()) << foreground;
    foreground.erase("elapsedMs");
    foreground.erase("model");
    EXPECT_EQ(foreground, (nlohmann::json{{"name", "probe"},
                                          {"result", "Task answer to probe: look"},
                                          {"status", "completed"},
                                          {"taskId", "1"},
                                          {"toolCalls", 0},
                                          {"turns", 1}}));
    // The background call's result carries the task's id; the task's answer is read from the
    // result of `task_wait` instead.
    EXPECT_EQ(result_of(events, "toolu_2")["taskId"], "2");
    auto waited = result_of(events, "toolu_3");
    // The wait has to end because the task completed and not because time ran out; the answer then
    // shows that the right task was waited for.
    EXPECT_EQ(waited["timedOut"], false) << waited;
    EXPECT_EQ(waited["tasks"][0]["status"], "completed") << waited;
    EXPECT_EQ(waited["tasks"][0]["result"], "Task answer to probe: later");
}

// A model that starts more background tasks in one answer than a session may run at once;
// each task runs a command that outlasts the run, so that none ends while the others start.
class FloodingApi {
  public:
    // Keeps no counter, unlike the other API: many tasks ask at the same time, so the step is read
    // from each request itself. One message means the start of a conversation, and more mean that
    // tool results have come back.
    explicit FloodingApi(int tasks) {
        server_->Get(".*", [](const httplib::Request&, httplib::Response& response) {
            loopback::reply(response, {200, R"({"id":"claude-test","max_tokens":8192})"});
        });
        server_->Post(".*", [tasks](const httplib::Request& request, httplib::Response& response) {
            auto body = nlohmann::json::parse(request.body);
            const auto& messages = body["messages"];
            auto first = messages[0]["content"];
            auto text = first.is_string() ? first.get<std::string>()
                                          : first[0].value("text", std::string());
            std::string answer;
            // A task's first request is told to sleep for 60 seconds, which keeps it among the
            // running ones while the rest are started.
            if (text.starts_with("probe:")) {
                answer = messages.size() == 1
                             ? answers::tool_call("toolu_1", "terminal", {{"command", "sleep 60"}})
                             : answers::text({"Task done."});
            } else if (messages.size() == 1) {
                // All calls go into one answer: the opening events, then a block for each task,
                // then the stop with reason "tool_use". Block indexes start at 0 and call ids at
                // 1, so i = 0 gives "toolu_1" with the prompt "probe: 1".
                answer = answers::start();
                for (int i = 0; i < tasks; ++i)
                    answer += call_block(
                        i, fmt::format("toolu_{}", i + 1),
                        {{"prompt", fmt::format("probe: {}", i + 1)}, {"background", true}});
                answer += answers::stop("tool_use");
            } else {
                answer = answers::text({"All started."});
            }
            loopback::reply(response,
                            {200, answer, "text/event-stream", {{"request-id", "req_1"}}});
        });
    }
    std::string base() const { return server_.url(""); }

  private:
    static std::string call_block(int index, const std::string& id,
                                  const nlohmann::json& arguments) {
        // A streamed tool call takes three events that share one index. The block opens with an
        // empty input, a single delta carries all the arguments as JSON text, and the stop closes
        // the block.
        return answers::event("content_block_start", {{"type", "content_block_start"},
                                                      {"index", index},
                                                      {"content_block",
                                                       {{"type", "tool_use"},
                                                        {"id", id},
                                                        {"name", "task"},
                                                        {"input", nlohmann::json::object()}}}}) +
               answers::event(
                   "content_block_delta",
                   {{"type", "content_block_delta"},
                    {"index", index},
                    {"delta",
                     {{"type", "input_json_delta"}, {"partial_json", arguments.dump()}}}}) +
               answers::event("content_block_stop",
                              {{"type", "content_block_stop"}, {"index", index}});
    }
    loopback::HttpServer server_;
};

// 40 calls against a limit of 32 give 32 started tasks and 8 refusals. The refusals are tool
// results that the model can act on, so the run itself still ends with status 0.
TEST(RunTasksBinary, TasksPastTheLimitOfRunningOnesAreRefused) {
    Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    FloodingApi api(40);
    auto outcome = binary::korvel(
        home, {"run", "--format", "events", "-m", "anthropic/claude-test:default", "flood"},
        std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
    ASSERT_EQ(outcome.status, 0) << outcome.err;
    int started = 0;
    std::vector<std::string> refusals;
    for (const auto& event : binary::json_lines(outcome.out)) {
        // Events from inside a task have the outer type "task", so results of the tasks' own
        // terminal calls are not counted here.
        if (event["type"] != "tool_result") continue;
        if (event["outcome"]["type"] == "failure")
            refusals.push_back(event["outcome"]["message"]);
        else
            ++started;
    }
    EXPECT_EQ(started, 32);
    // An ASSERT, since the next check reads the first element and the list must not be empty
    // there.
    ASSERT_EQ(refusals.size(), 8u) << outcome.out;
    EXPECT_EQ(refusals[0],
              "cannot start another task: 32 tasks are running, the most that may run at once; "
              "wait for one with `task_wait` first");
}

}  // namespace
