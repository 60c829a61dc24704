#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/mcp/transport/stdio/program.hpp"
#include "extensions/mcp/transport/stdio/stdio.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace mcp::transport::stdio {
namespace {

namespace stdfs = std::filesystem;
using namespace std::chrono_literals;
using nlohmann::json;

const stdfs::path fake = MCP_FAKE_SERVER;

// A folder of its own under the system's temporary folder, removed afterwards.
struct Scratch {
    stdfs::path path;
    Scratch() {
        static std::atomic<int> count{0};
        path =
            stdfs::temp_directory_path() /
            ("korvel-stdio-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
             "-" + std::to_string(count++) + "-" +
             std::to_string(Clock::now().time_since_epoch().count()));
        stdfs::create_directories(path);
    }
    ~Scratch() {
        std::error_code ignored;
        stdfs::remove_all(path, ignored);
    }
};

std::string read_text(const stdfs::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

Call call(std::string method, json params = nullptr, std::uint64_t millis = 5000) {
    return Call{{}, core::Duration::from_millis(millis), std::move(params), std::move(method)};
}

// The fake in `mode`, started by its bare name through PATH, so that messages show the command
// as configured, not the resolved path.
std::unique_ptr<Stdio> start(const std::string& mode, const stdfs::path& log = {},
                             std::map<std::string, std::string> environment = {}) {
    environment.emplace("PATH", fake.parent_path().string() + ":" +
                                    platform::env::get("PATH").value_or("/usr/bin:/bin"));
    std::vector<std::string> arguments{mode};
    if (!log.empty()) arguments.push_back(log.string());
    auto started =
        Stdio::spawn(fake.filename().string(), arguments, std::move(environment), std::nullopt,
                     core::Duration::from_millis(60'000), core::Duration::from_millis(2000));
    if (!started) ADD_FAILURE() << started.error().display();
    return started ? std::move(*started) : nullptr;
}

std::string failure(const std::expected<protocol::Reply, error::Error>& reply) {
    if (reply) return "answered: " + (reply->has_value() ? reply->value().dump() : "rpc error");
    return reply.error().display();
}

// This process's peak resident memory so far, in KiB.
std::size_t peak_memory() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with("VmHWM:")) return std::stoul(line.substr(6));
    return 0;
}

std::size_t thread_count() {
    return static_cast<std::size_t>(
        std::distance(stdfs::directory_iterator("/proc/self/task"), stdfs::directory_iterator()));
}

// Waits until `file` holds `text`, for at most `limit`.
bool shows(const stdfs::path& file, std::string_view text, Clock::duration limit = 3s) {
    for (auto until = Clock::now() + limit; Clock::now() < until; std::this_thread::sleep_for(10ms))
        if (read_text(file).find(text) != std::string::npos) return true;
    return false;
}

TEST(Stdio, RequestsAreAnsweredPastNoiseAndNotificationsGoOut) {
    for (std::string mode : {"legacy", "noise"}) {
        SCOPED_TRACE(mode);
        Scratch scratch;
        auto log = scratch.path / "log";
        auto stdio = start(mode, log);
        ASSERT_TRUE(stdio);
        EXPECT_EQ(stdio->kind(), status::TransportKind::Stdio);
        auto init = stdio->request(call("initialize", {{"protocolVersion", "2025-06-18"}}));
        ASSERT_TRUE(init && init->has_value()) << failure(init);
        EXPECT_EQ((**init)["serverInfo"]["name"], "fake");
        ASSERT_TRUE(stdio->notify(call("notifications/initialized")));
        auto tools = stdio->request(call("tools/list"));
        ASSERT_TRUE(tools && tools->has_value()) << failure(tools);
        EXPECT_EQ((**tools)["tools"][0]["name"], "echo");
        auto unknown = stdio->request(call("no/such"));
        ASSERT_TRUE(unknown);
        ASSERT_FALSE(unknown->has_value());
        EXPECT_EQ(unknown->error().code, -32601);
        EXPECT_FALSE(stdio->is_closed());
        stdio.reset();
        EXPECT_EQ(
            read_text(log),
            R"({"id":1,"jsonrpc":"2.0","method":"initialize","params":{"protocolVersion":"2025-06-18"}})"
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/initialized"})"
            "\n"
            R"({"id":2,"jsonrpc":"2.0","method":"tools/list"})"
            "\n"
            R"({"id":3,"jsonrpc":"2.0","method":"no/such"})"
            "\n");
    }
}

TEST(Stdio, ALateReplyTimesOutAndTheServerIsToldToCancel) {
    Scratch scratch;
    auto log = scratch.path / "log";
    auto stdio = start("late", log);
    ASSERT_TRUE(stdio);
    auto started = Clock::now();
    auto reply = stdio->request(call("tools/call", {{"name", "echo"}}, 1000));
    EXPECT_EQ(failure(reply), "`tools/call` timed out after 1000 ms");
    EXPECT_LT(Clock::now() - started, 1500ms);
    ASSERT_TRUE(shows(log, "cancelled"));
    EXPECT_THAT(
        read_text(log),
        testing::HasSubstr(
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"timeout","requestId":1}})"
            "\n"));
    // the late reply finds nobody waiting, and the next request gets its own answer
    auto next = stdio->request(call("tools/list", nullptr, 5000));
    ASSERT_TRUE(next && next->has_value()) << failure(next);
    EXPECT_TRUE(next->value().contains("tools"));
}

// An interrupt ends the wait at once, whatever the call's limit: the server is told to cancel,
// its late answer is dropped, and the next request gets its own answer.
TEST(Stdio, AnInterruptedRequestEndsAtOnceAndTheServerIsToldToCancel) {
    Scratch scratch;
    auto log = scratch.path / "log";
    auto stdio = start("late", log);
    ASSERT_TRUE(stdio);
    auto interrupt_at = Clock::now() + 200ms;
    auto interrupted = call("tools/call", {{"name", "echo"}}, 60'000);
    interrupted.interrupted = [&] { return Clock::now() >= interrupt_at; };
    auto reply = stdio->request(interrupted);
    EXPECT_EQ(failure(reply), "`tools/call` was interrupted");
    EXPECT_LT(Clock::now() - interrupt_at, 500ms);
    ASSERT_TRUE(shows(log, "cancelled"));
    EXPECT_THAT(
        read_text(log),
        testing::HasSubstr(
            "\n"
            R"({"jsonrpc":"2.0","method":"notifications/cancelled","params":{"reason":"interrupted","requestId":1}})"
            "\n"));
    auto next = stdio->request(call("tools/list", nullptr, 5000));
    ASSERT_TRUE(next && next->has_value()) << failure(next);
    EXPECT_TRUE(next->value().contains("tools"));
    // A request interrupted before it is written is never sent.
    auto never = call("tools/list");
    never.interrupted = [] { return true; };
    EXPECT_EQ(failure(stdio->request(never)), "`tools/list` was interrupted");
}

TEST(Stdio, AnEndedServerIsNamedAsConfiguredWithItsStderrTail) {
    struct Case {
        std::string mode;
        std::string message;
    } cases[] = {
        {"exit", "`mcp_fake_server` exited (exit code: 3): boom"},
        // its output stays open in the child it left behind: the exit itself is noticed
        {"orphan-exit", "`mcp_fake_server` exited (exit code: 3): boom"},
        {"stderr-flood",
         "`mcp_fake_server` exited (exit code: 1): " + std::string(4093, 'b') + "end"},
        {"abort", "`mcp_fake_server` exited (signal: 6 (SIGABRT))"},
        {"close", "`mcp_fake_server` closed its connection"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.mode);
        auto stdio = start(c.mode);
        ASSERT_TRUE(stdio);
        auto started = Clock::now();
        auto reply = stdio->request(call("tools/list"));
        EXPECT_EQ(failure(reply), c.message);
        EXPECT_LT(Clock::now() - started, 2s);
        EXPECT_TRUE(stdio->is_closed());
        // later calls fail the same way, at once for a server that has exited
        EXPECT_EQ(stdio->notify(call("notifications/initialized")).error().display(), c.message);
    }
}

// What a server wrote before it exited is still its answer, however long it takes to read.
TEST(Stdio, AnAnswerWrittenBeforeTheServerExitedIsRead) {
    auto stdio = start("orphan-answer");
    ASSERT_TRUE(stdio);
    auto reply = stdio->request(call("tools/call", nullptr, 30'000));
    ASSERT_TRUE(reply && reply->has_value()) << failure(reply);
    EXPECT_EQ((**reply)["numbers"].size(), 2'000'000u);
    EXPECT_EQ(failure(stdio->request(call("tools/list"))),
              "`mcp_fake_server` exited (exit code: 0)");
}

TEST(Stdio, ServerRequestsAreAnsweredOnlyOnceAnsweringIsOn) {
    Scratch scratch;
    auto log = scratch.path / "log";
    auto stdio = start("ping", log);
    ASSERT_TRUE(stdio);
    const std::string answer = R"({"id":"ping-1","jsonrpc":"2.0","result":{}})";
    ASSERT_TRUE(stdio->request(call("tools/call")));
    ASSERT_TRUE(stdio->request(call("tools/list")));
    EXPECT_THAT(read_text(log), testing::Not(testing::HasSubstr(answer)));
    stdio->answer_requests(true);
    ASSERT_TRUE(stdio->request(call("tools/call")));
    ASSERT_TRUE(stdio->request(call("tools/list")));
    EXPECT_THAT(read_text(log), testing::HasSubstr(answer + "\n" + R"({"id":4,)"));
}

TEST(Stdio, AServerThatIgnoresItsInputEndingIsKilledWithItsChildren) {
    Scratch scratch;
    auto log = scratch.path / "log";
    // The reaper of adopted orphans starts with the first server and stays for the process.
    platform::process::adopt_orphans();
    auto threads = thread_count();
    auto stdio = start("spawn-child", log);
    ASSERT_TRUE(stdio);
    ASSERT_TRUE(shows(log, " "));
    int group = 0;
    int grandchild = 0;
    std::istringstream(read_text(log)) >> group >> grandchild;
    ASSERT_GT(group, 0);
    ASSERT_GT(grandchild, 0);
    EXPECT_GT(thread_count(), threads);
    auto started = Clock::now();
    stdio.reset();
    auto took = Clock::now() - started;
    EXPECT_GE(took, 1900ms);
    EXPECT_LT(took, 3s);
    EXPECT_FALSE(platform::process::group_alive(group));
    EXPECT_EQ(thread_count(), threads);
}

TEST(Stdio, ClosingWaitsOnlyAsLongAsTheServerTakesToExit) {
    auto stdio = start("legacy");
    ASSERT_TRUE(stdio);
    ASSERT_TRUE(stdio->request(call("tools/list")));
    auto started = Clock::now();
    stdio.reset();
    EXPECT_LT(Clock::now() - started, 1s);  // far below the 2 s grace
}

TEST(Stdio, AServerThatNeverReadsTimesOutTheWriteAndTheTransportCloses) {
    auto stdio = start("never-read");
    ASSERT_TRUE(stdio);
    auto reply = stdio->request(call("tools/call", {{"data", std::string(1 << 20, 'x')}}, 1000));
    EXPECT_EQ(failure(reply), "`tools/call` timed out after 1000 ms");
    EXPECT_TRUE(stdio->is_closed());
    auto started = Clock::now();
    stdio.reset();  // no grace for a broken stream
    EXPECT_LT(Clock::now() - started, 1s);
}

// The answers to a server that sends requests but never reads wait for it only up to a bound;
// past it the server fails, and the call waiting on it learns why at once.
TEST(Stdio, AServerThatNeverReadsItsAnswersFailsOnceTheQueueIsFull) {
    auto before = peak_memory();
    auto stdio = start("ping-flood");
    ASSERT_TRUE(stdio);
    stdio->answer_requests(true);
    auto started = Clock::now();
    auto reply = stdio->request(call("tools/list", nullptr, 30'000));
    EXPECT_EQ(failure(reply),
              "`mcp_fake_server` does not read its input: more than 16 MiB are waiting to be "
              "written to it");
    EXPECT_LT(Clock::now() - started, 15s);
    EXPECT_TRUE(stdio->is_closed());
#if !defined(__SANITIZE_ADDRESS__)  // its quarantine keeps every freed temporary a while
    EXPECT_LT(peak_memory() - before, 100u * 1024);
#else
    (void)before;
#endif
}

// An answer that cannot be read fails its request at once with the reader's message, when its
// id can be found; one without an id is dropped as any unreadable line is.
TEST(Stdio, AnUnreadableAnswerFailsItsRequestAtOnce) {
    struct Case {
        std::string method;
        std::string outcome;
        std::uint64_t millis;
    };
    const std::vector<Case> cases = {
        {"tools/list",
         "server returned invalid JSON to `tools/list`: recursion limit exceeded at line 1 column "
         "160",
         30'000},
        {"tools/call",
         "server returned invalid JSON to `tools/call`: invalid unicode code point at line 1 "
         "column 37",
         30'000},
        {"ping", "server returned invalid JSON to `ping`: trailing characters at line 1 column 38",
         30'000},
        {"resources/list", "`resources/list` timed out after 500 ms", 500},
    };
    auto stdio = start("unreadable");
    ASSERT_TRUE(stdio);
    for (const auto& c : cases) {
        auto started = Clock::now();
        EXPECT_EQ(failure(stdio->request(call(c.method, nullptr, c.millis))), c.outcome);
        EXPECT_LT(Clock::now() - started, 5s) << c.method;
    }
    EXPECT_FALSE(stdio->is_closed());
}

TEST(Stdio, ALineOverTheLimitBreaksTheStream) {
    auto before = peak_memory();
    auto stdio = start("long-line");
    ASSERT_TRUE(stdio);
    auto reply = stdio->request(call("tools/list", nullptr, 20'000));
    EXPECT_EQ(failure(reply), "`mcp_fake_server` sent a line longer than 16 MiB");
    EXPECT_TRUE(stdio->is_closed());
    // the line is given up at the limit, never held whole (each test runs in its own process)
    EXPECT_LT(peak_memory() - before, 40u * 1024);
}

TEST(Stdio, ServersStartedTogetherEachSeeTheirInputEnd) {
    std::unique_ptr<Stdio> first;
    std::unique_ptr<Stdio> second;
    {
        std::jthread a([&] { first = start("legacy"); });
        std::jthread b([&] { second = start("legacy"); });
    }
    ASSERT_TRUE(first && second);
    // a sibling holding the other's input open would keep that server waiting for the grace
    auto started = Clock::now();
    first.reset();
    EXPECT_LT(Clock::now() - started, 1s);
    started = Clock::now();
    second.reset();
    EXPECT_LT(Clock::now() - started, 1s);
}

TEST(Stdio, AProgramThatCannotBeFoundIsNotStarted) {
    Scratch scratch;
    auto here = scratch.path / "korvel-only-here";
    stdfs::copy_file(fake, here);
    auto previous = stdfs::current_path();
    stdfs::current_path(scratch.path);
    auto started =
        Stdio::spawn("korvel-only-here", {}, {{"PATH", "/nonexistent::."}}, std::nullopt,
                     core::Duration::from_millis(1000), core::Duration::from_millis(1000));
    stdfs::current_path(previous);
    ASSERT_FALSE(started);
    EXPECT_EQ(started.error().display(),
              "failed to start `korvel-only-here`: No such file or directory (os error 2)");
}

// The system would see each text cut at the NUL and start another program, in another folder,
// with other arguments: nothing is started.
TEST(Stdio, TextsHoldingNulAreRefusedBeforeAnythingStarts) {
    Scratch scratch;
    const std::string nul(1, '\0');
    auto marker = scratch.path / "started";
    struct Case {
        std::string command;
        std::vector<std::string> arguments;
        std::map<std::string, std::string> environment;
        std::optional<stdfs::path> cwd;
        std::string message;
    } cases[] = {
        {"/bin/touch" + nul + "x",
         {marker.string()},
         {},
         std::nullopt,
         "command `/bin/touch\\u{0}x` contains a NUL byte"},
        {"/bin/touch",
         {marker.string() + nul + "secret"},
         {},
         std::nullopt,
         "an argument contains a NUL byte"},
        {"/bin/touch",
         {marker.string()},
         {{"TOKEN", "a" + nul + "b"}},
         std::nullopt,
         "environment variable `TOKEN` contains a NUL byte"},
        {"/bin/touch",
         {marker.string()},
         {},
         scratch.path / ("x" + nul),
         fmt::format("cwd `{}/x\\u{{0}}` contains a NUL byte", scratch.path.string())},
    };
    for (auto& c : cases) {
        auto started =
            Stdio::spawn(c.command, c.arguments, c.environment, c.cwd,
                         core::Duration::from_millis(1000), core::Duration::from_millis(1000));
        ASSERT_FALSE(started) << c.message;
        EXPECT_EQ(started.error().display(), c.message);
        EXPECT_FALSE(stdfs::exists(marker)) << c.message;
    }
}

TEST(Program, ResolvesNamesThroughPathAndPathsAgainstTheWorkingFolder) {
    Scratch scratch;
    auto bin = scratch.path / "bin";
    stdfs::create_directories(bin);
    stdfs::copy_file(fake, bin / "srv");
    std::ofstream(bin / "plain") << "not executable";
    stdfs::create_directories(scratch.path / "other");
    stdfs::copy_file(fake, scratch.path / "other" / "srv");
    auto path = "relative::" + bin.string() + ":" + (scratch.path / "other").string();
    struct Case {
        std::string command;
        std::optional<stdfs::path> cwd;
        std::optional<stdfs::path> expected;
    } cases[] = {
        {"srv", std::nullopt, bin / "srv"},      // the first folder that has it
        {"plain", std::nullopt, std::nullopt},   // not executable
        {"bin/srv", scratch.path, bin / "srv"},  // against the working folder
        {"/abs/srv", scratch.path, "/abs/srv"},  // as given
        {"missing", std::nullopt, std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.command);
        auto found = program(c.command, {{"PATH", path}}, c.cwd);
        if (c.expected)
            EXPECT_EQ(found.value_or("-"), *c.expected);
        else
            EXPECT_EQ(found.error(), std::errc::no_such_file_or_directory);
    }
}

}  // namespace
}  // namespace mcp::transport::stdio
