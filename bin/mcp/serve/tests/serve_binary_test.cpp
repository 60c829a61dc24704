/*
 * Starts the built `korvel` executable as an MCP server and checks what a client sees from
 * outside: answers on standard output, errors on standard error, and how the process ends. The
 * first suite writes raw JSON-RPC lines, either as one complete input or through pipes that the
 * test holds open or closes itself. The second goes through `through_sdk`, which hands a plan of
 * steps to the SDK's client and returns a JSON report whose `steps` line up with those sent. Each
 * test works in its own `Home`, so files, logins and stored sessions do not carry over between
 * tests. Where a model is needed, a local fake API serves queued answers in order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/mcp/serve/tests/sdk.hpp"
#include "bin/run/tests/answers.hpp"
#include "bin/run/tests/binary.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using binary::Home;
using binary::json_lines;
using binary::korvel;
using nlohmann::json;

TEST(McpServeBinary, AnswersRequestsLineByLineUntilTheEndOfInput) {
    Home home;
    std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n"
        R"({"jsonrpc":"2.0","id":"two","method":"tools/list"})"
        "\n"
        "not json";  // the last line has no line feed
    auto outcome = korvel(home, {"mcp", "serve"}, input);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto lines = json_lines(outcome.out);
    // Four lines go in and three answers come out: the notification has no `id` and so gets none,
    // while the unterminated last line is still read and answered.
    ASSERT_EQ(lines.size(), 3u) << outcome.out;
    EXPECT_EQ(lines[0]["id"], 1);
    EXPECT_EQ(lines[0]["result"]["protocolVersion"], "2025-06-18");
    EXPECT_EQ(lines[1]["id"], "two");
    EXPECT_FALSE(lines[1]["result"]["tools"].empty());
    // A line that cannot be parsed has no id to echo, so the answer carries null, with -32700, the
    // JSON-RPC code for a parse error.
    EXPECT_TRUE(lines[2]["id"].is_null());
    EXPECT_EQ(lines[2]["error"]["code"], -32700);
}

TEST(McpServeBinary, TheAgentsModelIsCheckedAtStart) {
    Home home;
    // The first model has the full shape but an unknown provider. The second has a provider that
    // other tests use, but no part after a colon as in `anthropic/claude-test:default`.
    for (const auto& [model, message] : std::vector<std::pair<std::string, std::string>>{
             {"bogus/x:y", "unknown provider `bogus`"}, {"anthropic/x", "invalid model"}}) {
        auto outcome = korvel(home, {"mcp", "serve", "--agent", "-m", model},
                              std::string(R"({"jsonrpc":"2.0","id":1,"method":"ping"})") + "\n");
        EXPECT_EQ(outcome.status, 1) << model;
        // The input holds a valid ping, so the empty output shows that the model is refused before
        // any request is answered.
        EXPECT_EQ(outcome.out, "") << model;
        // `rfind` with position 0 can match only at the start, so this pins the beginning of the
        // message and leaves the rest free.
        EXPECT_EQ(outcome.err.rfind("Error: " + message, 0), 0u) << outcome.err;
    }
}

TEST(McpServeBinary, ALineLongerThanTheLimitIsAnsweredAndSkipped) {
    Home home;
    // 16 MiB is 16777216 bytes; the line has 16777217 spaces and an `x`, so it is over the limit
    // before its line feed comes. The ping behind it shows that reading picks up again at the next
    // line.
    std::string input = std::string(16 * 1024 * 1024 + 1, ' ') + "x\n" +
                        R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n";
    auto outcome = korvel(home, {"mcp", "serve"}, input);
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    auto lines = json_lines(outcome.out);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(
        lines[0],
        (json{{"error",
               {{"code", -32700}, {"message", "Parse error: the line is longer than 16 MiB"}}},
              {"id", nullptr},
              {"jsonrpc", "2.0"}}));
    // The whole answer is compared, so a ping must give an empty object as its result and no
    // further members.
    EXPECT_EQ(lines[1], (json{{"id", 1}, {"jsonrpc", "2.0"}, {"result", json::object()}}));
}

TEST(McpServeBinary, AClosedStandardOutputEndsItQuietly) {
    Home home;
    platform::process::Command command{KORVEL_EXECUTABLE, {"mcp", "serve"}};
    command.environment = home.environment();
    command.directory = home.work();
    command.input = platform::process::Stdio::Pipe;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    // Closing the reading end has to come before the request is written; otherwise the answer
    // could still land in the pipe and the write would succeed.
    child->output.reset();
    // The deadline is a point in time, not a duration, so the write and the wait share the same 60
    // seconds.
    auto deadline = platform::process::Clock::now() + std::chrono::seconds(60);
    // Input stays open: only the failed write can end the server.
    ASSERT_TRUE(child->input->write(R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                                    "\n",
                                    deadline));
    auto status = child->wait(deadline);
    ASSERT_TRUE(status);
    // A plain exit code of 0 means that the lost reader counts as a normal end, neither an error
    // nor a death by SIGPIPE.
    EXPECT_EQ(status->code, 0);
}

TEST(McpServeBinary, EndedBySigtermItRemovesTheBrowserProfile) {
    if (!std::filesystem::exists("/usr/bin/chromium")) GTEST_SKIP() << "chromium is not installed";
    Home home;
    platform::process::Command command{KORVEL_EXECUTABLE, {"mcp", "serve"}};
    command.environment = home.environment();
    command.environment.push_back({"BROWSER_HEADLESS", std::nullopt});
    command.directory = home.work();
    command.input = platform::process::Stdio::Pipe;
    command.output = platform::process::Stdio::Pipe;
    // Nothing here reads standard error, so it is discarded; an unread pipe could fill up and
    // block the server.
    command.error = platform::process::Stdio::Null;
    auto child = platform::process::Child::spawn(command);
    ASSERT_TRUE(child) << child.error().message();
    auto deadline = platform::process::Clock::now() + std::chrono::seconds(90);
    // The page is a `data:` URL, so the navigation needs no network and no web server.
    json navigate = {
        {"jsonrpc", "2.0"},
        {"id", 2},
        {"method", "tools/call"},
        {"params",
         {{"name", "browser_navigate"},
          {"arguments", {{"url", "data:text/html,<title>Profile</title>"}, {"observe", "none"}}}}}};
    std::string input =
        R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
        "\n"
        R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
        "\n" +
        navigate.dump() + "\n";
    // Input stays open: the server runs until the signal.
    ASSERT_TRUE(child->input->write(input, deadline));
    std::string out;
    char buffer[4096];
    // Two answers are due, for ids 1 and 2, as the notification gets none. A read may return part
    // of a line or several lines, so line feeds are counted, not reads.
    while (std::count(out.begin(), out.end(), '\n') < 2) {
        auto read = child->output->read(buffer, deadline);
        // A failed read, or one of zero bytes at the end of output, stops the test here; the loop
        // could otherwise never reach its two lines.
        ASSERT_TRUE(read && *read > 0) << out;
        out.append(buffer, *read);
    }
    auto lines = json_lines(out);
    ASSERT_EQ(lines[1]["id"], 2) << out;
    EXPECT_NE(lines[1].dump().find("navigated"), std::string::npos) << out;
    auto profiles = home.root / "cache" / "korvel" / "browser";
    // Checked before the signal, so that the empty directory afterwards means the profile was
    // removed and not that it was never made. The directory itself has to remain, since `is_empty`
    // throws for a missing path.
    ASSERT_FALSE(std::filesystem::is_empty(profiles)) << "the browser keeps its profile there";

    child->terminate();
    auto status = child->wait(deadline);
    ASSERT_TRUE(status);
    // The server cleans up and still ends by the signal, so whoever started it sees SIGTERM and
    // not an ordinary exit code.
    EXPECT_EQ(status->signal, SIGTERM);
    EXPECT_TRUE(std::filesystem::is_empty(profiles)) << "the profile outlived korvel";
}

// What the SDK's client gets from `korvel mcp serve` in the workspace of `home`.
json through_sdk(const Home& home, std::vector<std::string> arguments, json steps,
                 std::optional<std::string> version = std::nullopt,
                 const binary::Environment& extra = {}) {
    auto environment = home.environment();
    environment.insert(environment.end(), extra.begin(), extra.end());
    json plan = {{"command", KORVEL_EXECUTABLE},
                 {"args", arguments},
                 {"cwd", home.work().string()},
                 {"env", sdk::environment(environment)},
                 {"steps", std::move(steps)}};
    // Without a version the plan has no such key at all, which leaves the choice to the client.
    if (version) plan["version"] = *version;
    // `sdk::modules()` is dereferenced unchecked, so a test has to skip itself when it is empty
    // before calling this.
    return sdk::run(*sdk::modules(), plan);
}

TEST(McpServeSdk, NegotiatesTheVersionAndServesTheBundledTools) {
    if (!sdk::modules()) GTEST_SKIP() << sdk::missing;
    Home home;
    home.write("work/notes.txt", "hello from the workspace\n");
    // The report keeps the order of the steps: the list is at index 0, the file read at 1 and the
    // script at 2.
    auto report = through_sdk(
        home, {"mcp", "serve"},
        json::array({{{"list", true}},
                     {{"call", "fs_read"}, {"arguments", {{"paths", {"notes.txt"}}}}},
                     {{"call", "exec_js"}, {"arguments", {{"code", "({answer: 6 * 7})"}}}}}),
        "2025-06-18");
    ASSERT_FALSE(report.is_null());
    EXPECT_EQ(report["version"], "2025-06-18");
    EXPECT_TRUE(report["instructions"].is_string());

    // The names are only searched, not compared as a whole, so more bundled tools can be added
    // without touching this test. The schema and description checks do apply to each tool listed.
    std::vector<std::string> names;
    for (const auto& tool : report["steps"][0]["tools"]) {
        names.push_back(tool["name"]);
        EXPECT_EQ(tool["inputSchema"]["type"], "object") << tool["name"];
        EXPECT_TRUE(tool["description"].is_string());
    }
    EXPECT_NE(std::find(names.begin(), names.end(), "fs_read"), names.end());
    EXPECT_NE(std::find(names.begin(), names.end(), "exec_js"), names.end());

    const auto& read = report["steps"][1];
    EXPECT_EQ(read["isError"], false);
    EXPECT_NE(read["content"][0]["text"].get<std::string>().find("hello from the workspace"),
              std::string::npos)
        << read.dump();
    const auto& evaluated = report["steps"][2];
    EXPECT_EQ(evaluated["isError"], false) << evaluated.dump();
    ASSERT_TRUE(evaluated["structuredContent"].is_object()) << evaluated.dump();
    // The script computes 6 * 7, so 42 can come only from running it, not from an echo of its
    // source.
    EXPECT_NE(evaluated["structuredContent"].dump().find("42"), std::string::npos);

    // A supported version is echoed, as above; for one the server does not know, it offers
    // 2025-11-25 instead. No steps are needed, since the version is settled when the session
    // opens.
    auto latest = through_sdk(home, {"mcp", "serve"}, json::array(), "2099-01-01");
    ASSERT_FALSE(latest.is_null());
    EXPECT_EQ(latest["version"], "2025-11-25");
}

TEST(McpServeSdk, TheAgentToolAnswersAndContinuesItsSession) {
    if (!sdk::modules()) GTEST_SKIP() << sdk::missing;
    Home home;
    home.log_in("anthropic");
    home.write("config/korvel/korvel.yml", "titles: false\n");
    fake::AnthropicApi api;
    // The answers are used up in order, one for each request. Two are queued, and the count of two
    // requests further down shows that the two refused calls never reached the API.
    api.on_messages(fake::stream_of(answers::text({"first answer"})));
    api.on_messages(fake::stream_of(answers::text({"second answer"})));
    binary::Environment extra = {{"ANTHROPIC_BASE_URL", api.base()}};
    std::vector<std::string> arguments = {
        "mcp", "serve", "--agent", "-m", "anthropic/claude-test:default", "-s", "be brief"};

    // After the valid prompt come two bad ones: a prompt of blanks only, which counts as empty,
    // and a session given as a number.
    auto first = through_sdk(
        home, arguments,
        json::array({{{"list", true}},
                     {{"call", "agent"}, {"arguments", {{"prompt", "hi"}}}},
                     {{"call", "agent"}, {"arguments", {{"prompt", "  "}}}},
                     {{"call", "agent"}, {"arguments", {{"prompt", "x"}, {"session", 3}}}}}),
        std::nullopt, extra);
    ASSERT_FALSE(first.is_null());
    const auto& tools = first["steps"][0]["tools"];
    ASSERT_EQ(tools.size(), 1u);
    EXPECT_EQ(tools[0]["name"], "agent");
    // Only `answer` is promised by the schema, although this call also returns `session`.
    EXPECT_EQ(tools[0]["outputSchema"]["required"], json::array({"answer"}));
    const auto& answer = first["steps"][1];
    EXPECT_EQ(answer["isError"], false) << answer.dump();
    auto session = answer["structuredContent"]["session"].get<std::string>();
    EXPECT_FALSE(session.empty());
    // The session id is given twice, as a text block of its own and in the structured content, so
    // a client that shows only text can continue the session too.
    EXPECT_EQ(answer["content"],
              (json::array({{{"text", "first answer"}, {"type", "text"}},
                            {{"text", "Session: " + session}, {"type", "text"}}})));
    EXPECT_EQ(answer["structuredContent"]["answer"], "first answer");
    EXPECT_EQ(first["steps"][2]["content"][0]["text"], "`prompt` must be a nonempty string");
    EXPECT_EQ(first["steps"][2]["isError"], true);
    EXPECT_EQ(first["steps"][3]["content"][0]["text"], "`session` must be a string");

    // This is a new run of the server, so the session has to come from what the first run stored.
    // The first 12 characters of the id are enough to find it, and the answer names the full id
    // again.
    auto second = through_sdk(
        home, arguments,
        json::array({{{"call", "agent"},
                      {"arguments", {{"prompt", "again"}, {"session", session.substr(0, 12)}}}}}),
        std::nullopt, extra);
    ASSERT_FALSE(second.is_null());
    EXPECT_EQ(second["steps"][0]["structuredContent"],
              (json{{"answer", "second answer"}, {"session", session}}));
    auto requests = api.received("/v1/messages");
    ASSERT_EQ(requests.size(), 2u);
    // The second request must carry the earlier turn as well as the new prompt: `hi`, `first
    // answer` and `again`.
    auto body = json::parse(requests[1].body);
    auto text = body["messages"].dump();
    EXPECT_NE(text.find("hi"), std::string::npos) << text;
    EXPECT_NE(text.find("first answer"), std::string::npos) << text;
    EXPECT_NE(text.find("again"), std::string::npos) << text;
    // The system prompt is that of new sessions: the continuing prompt carries none.
    EXPECT_EQ(binary::sqlite(home.database(),
                             "SELECT json_extract(event, '$.text') || '|' || "
                             "coalesce(json_extract(event, '$.system'), '-') FROM events WHERE "
                             "json_extract(event, '$.type') = 'prompt' ORDER BY position"),
              "hi|be brief\nagain|-\n");
}

TEST(McpServeSdk, ACancelledCallStopsAndTheNextIsAnsweredAtOnce) {
    if (!sdk::modules()) GTEST_SKIP() << sdk::missing;
    // The file is made only after the full three seconds, so its presence would show that the
    // command outlived its cancellation.
    const json slow = {{"command", "sleep 3; touch late.txt"}};
    const json quick = {{"command", "echo next"}};
    // One way to reach the same slow command: through the `terminal` tool directly, or through an
    // agent whose model asks for it.
    struct Way {
        std::string name;
        std::vector<std::string> arguments;
        json calls;  // the slow call, then the quick one
    };
    // `json::array` matters here: a plain list of pairs that begin with strings would become a
    // JSON object, and the two `terminal` entries would share one key.
    const std::vector<Way> ways = {
        {"tools", {"mcp", "serve"}, json::array({{"terminal", slow}, {"terminal", quick}})},
        {"agent",
         {"mcp", "serve", "--agent", "-m", "anthropic/claude-test:default"},
         json::array({{"agent", {{"prompt", "slow"}}}, {"agent", {{"prompt", "quick"}}}})},
    };
    for (const auto& way : ways) {
        // A fresh home for each way keeps a `late.txt` or a stored session of one from being taken
        // for the other's.
        Home home;
        home.log_in("anthropic");
        home.write("config/korvel/korvel.yml", "titles: false\n");
        fake::AnthropicApi api;
        // The model's first answer makes the agent run the slow command, so the cancellation meets
        // a running tool. The second must still be there for the quick prompt, so the cancelled
        // turn may not ask the model again.
        api.on_messages(fake::stream_of(answers::tool_call("toolu_1", "terminal", slow)));
        api.on_messages(fake::stream_of(answers::text({"next"})));
        // In each pair, element 0 is the tool's name and element 1 its arguments.
        auto report = through_sdk(
            home, way.arguments,
            json::array(
                {{{"call", way.calls[0][0]}, {"arguments", way.calls[0][1]}, {"cancelAfter", 700}},
                 {{"call", way.calls[1][0]}, {"arguments", way.calls[1][1]}, {"repeat", 1}}}),
            std::nullopt, {{"ANTHROPIC_BASE_URL", api.base()}});
        ASSERT_FALSE(report.is_null()) << way.name;
        EXPECT_EQ(report["steps"][0]["cancelled"], true) << way.name << report.dump();
        const auto& next = report["steps"][1];
        EXPECT_EQ(next["result"]["isError"], false) << way.name << next.dump();
        EXPECT_NE(next["result"]["content"].dump().find("next"), std::string::npos)
            << way.name << next.dump();
        // The cancel comes at 700 ms of a command that takes 3000, so a call that waited for it to
        // finish would need about 2300 ms more and miss this bound.
        EXPECT_LT(next["times"][0].get<double>(), 1000) << way.name;
        // The cancelled command never finishes its work.
        std::this_thread::sleep_for(std::chrono::milliseconds(3000));
        // The pause before this is as long as the whole sleep, so a surviving command would have
        // made the file by now.
        EXPECT_FALSE(std::filesystem::exists(home.work() / "late.txt")) << way.name;
        // Plain tool calls are recorded only in memory, so just the agent leaves events in the
        // database to look at.
        if (way.name != "agent") continue;
        // The cancelled turn is stored as interrupted.
        auto types = binary::sqlite(home.database(),
                                    "SELECT json_extract(event, '$.type') FROM events ORDER BY "
                                    "session, position");
        EXPECT_NE(types.find("interrupt"), std::string::npos) << types;
    }
}

}  // namespace
