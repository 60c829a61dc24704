#include "extensions/terminal/process.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "extensions/terminal/executable.hpp"
#include "platform/process.hpp"

namespace terminal::process {
namespace {

using namespace std::chrono_literals;

struct Ran {
    core::Result<Exit> exit;
    nlohmann::json object;
    std::chrono::steady_clock::duration took;
};

// Runs the request to its end as the tools do: steps until it ends, then finishes it.
Ran run(Request request, std::optional<std::chrono::milliseconds> timeout = {},
        std::optional<std::chrono::milliseconds> stop_after = {}) {
    auto started = Clock::now();
    auto process = Process::spawn(executable::default_(), std::move(request));
    EXPECT_TRUE(process) << process.error().render();
    if (!process) return {std::unexpected(process.error()), {}, {}};
    auto deadline = timeout ? std::optional(saturating_add(started, *timeout)) : std::nullopt;
    core::Result<Ended> ended = Ended::Exited;
    for (;;) {
        bool stop = stop_after && Clock::now() - started >= *stop_after;
        auto step = process->step(deadline, stop);
        if (!step) {
            ended = std::unexpected(step.error());
            break;
        }
        if (*step) {
            ended = **step;
            break;
        }
    }
    auto output = process->output();
    auto exit = std::move(*process).finish(std::move(ended), 2000ms);
    nlohmann::json object = nlohmann::json::object();
    output.render(object);
    if (exit) exit->render(object);
    return {std::move(exit), std::move(object), Clock::now() - started};
}

Request command(std::string text) {
    Request request;
    request.command = std::move(text);
    return request;
}

// The process group that the command reports as its own, from the first line of its output.
int group_of(const nlohmann::json& object) {
    return std::stoi(object.at("stdout").get<std::string>());
}

TEST(TerminalProcess, ReportsHowTheCommandEnded) {
    struct Case {
        const char* name;
        std::string command;
        std::optional<std::chrono::milliseconds> timeout;
        std::optional<std::chrono::milliseconds> stop_after;
        std::int32_t status;
        bool timed_out;
        bool interrupted;
        bool success;
    };
    const std::vector<Case> cases = {
        {"own status", "echo hi; exit 3", {}, {}, 3, false, false, false},
        {"success", "true", {}, {}, 0, false, false, true},
        {"own signal", "kill -USR1 $$", {}, {}, 128 + 10, false, false, false},
        {"timed out", "sleep 5", 200ms, {}, 1, true, false, false},
        {"stopped", "sleep 5", {}, 100ms, 1, false, true, false},
        {"a huge timeout is no limit",
         "exit 4",
         std::chrono::milliseconds::max(),
         {},
         4,
         false,
         false,
         false},
    };
    for (const auto& c : cases) {
        auto ran = run(command(c.command), c.timeout, c.stop_after);
        ASSERT_TRUE(ran.exit) << c.name << ": " << ran.exit.error().render();
        EXPECT_EQ(ran.exit->status, c.status) << c.name;
        EXPECT_EQ(ran.exit->timed_out, c.timed_out) << c.name;
        EXPECT_EQ(ran.exit->interrupted, c.interrupted) << c.name;
        EXPECT_EQ(ran.object["success"], c.success) << c.name;
        EXPECT_LT(ran.took, 4s) << c.name;
    }
}

TEST(TerminalProcess, CapturesStreamsWithTheirLimits) {
    struct Case {
        const char* name;
        Request request;
        nlohmann::json expected;
    };
    auto limited = [](std::string text, std::optional<std::uint64_t> head,
                      std::optional<std::uint64_t> tail) {
        auto request = command(std::move(text));
        request.head = head;
        request.tail = tail;
        return request;
    };
    auto merged = command("echo a; echo b >&2; echo c");
    merged.stderr_ = Stream::Merge;
    auto discarded = command("echo out; echo err >&2");
    discarded.stdout_ = Stream::Discard;
    auto fed = command("cat; echo");
    fed.stdin_ = "typed";
    auto environment = command("echo \"$ONE $TWO\"; pwd");
    environment.env = {{"ONE", "1"}, {"TWO", "2"}};
    environment.workdir = "/tmp";
    const std::vector<Case> cases = {
        {"head and tail",
         limited("seq 1 10", 2, 2),
         {{"stdout", "1\n2\n[\u2026 6 lines omitted \u2026]\n9\n10\n"},
          {"stdoutLines", 10},
          {"stdoutTruncated", true}}},
        {"tail of an open line",
         limited("printf 'a\\nb'", {}, 1),
         {{"stdout", "b"}, {"stdoutLines", 2}, {"stdoutTruncated", true}}},
        {"merged",
         merged,
         {{"stdout", "a\nb\nc\n"}, {"stdoutLines", 3}, {"stdoutTruncated", false}}},
        {"discarded stdout",
         discarded,
         {{"stderr", "err\n"}, {"stderrLines", 1}, {"stderrTruncated", false}}},
        {"standard input", fed, {{"stdout", "typed\n"}, {"stdoutLines", 1}}},
        {"no standard input", command("cat; echo end"), {{"stdout", "end\n"}}},
        {"environment and folder", environment, {{"stdout", "1 2\n/tmp\n"}}},
    };
    for (const auto& c : cases) {
        auto ran = run(c.request);
        ASSERT_TRUE(ran.exit) << c.name;
        for (const auto& [key, value] : c.expected.items())
            EXPECT_EQ(ran.object[key], value) << c.name << ": " << key;
        EXPECT_EQ(ran.object.contains("stderr"), c.request.stderr_ == Stream::Capture) << c.name;
        EXPECT_EQ(ran.object.contains("stdout"), c.request.stdout_ == Stream::Capture) << c.name;
    }

    auto big = run(command("head -c 3145728 /dev/zero | tr '\\0' y"));
    ASSERT_TRUE(big.exit);
    EXPECT_EQ(big.object["stdout"].get<std::string>(), std::string(1 << 20, 'y'));
    EXPECT_EQ(big.object["stdoutTruncated"], true);
    EXPECT_EQ(big.object["stdoutLines"], 1);
}

TEST(TerminalProcess, LeavesNothingOfTheCommandBehind) {
    // Children left running, one of them deaf to SIGTERM, end with the command.
    auto ran =
        run(command("echo $$; sleep 60 & (trap '' TERM; sleep 61) & sleep 0.3; echo started >&2"));
    ASSERT_TRUE(ran.exit);
    EXPECT_EQ(ran.exit->status, 0);
    EXPECT_EQ(ran.object["stderr"], "started\n");
    EXPECT_LT(ran.took, 3s);
    EXPECT_FALSE(platform::process::group_alive(group_of(ran.object)));

    // Stopped, the command gets SIGTERM first and a moment to end: what its trap writes is kept.
    auto trapped = run(command("trap 'echo bye; exit 0' TERM; sleep 30 & wait"), {}, 300ms);
    ASSERT_TRUE(trapped.exit);
    EXPECT_TRUE(trapped.exit->interrupted);
    EXPECT_EQ(trapped.object["stdout"], "bye\n");
    EXPECT_LT(trapped.took, 2s);

    // Dropped while it runs: the group is killed and reaped.
    int group = 0;
    {
        auto process = Process::spawn(executable::default_(), command("echo $$; sleep 60; true"));
        ASSERT_TRUE(process);
        auto output = process->output();
        nlohmann::json object;
        for (auto until = Clock::now() + 5s; Clock::now() < until;) {
            output.render(object);
            if (object["stdoutLines"] == 1) break;
            std::this_thread::sleep_for(10ms);
        }
        group = group_of(object);
        EXPECT_TRUE(platform::process::group_alive(group));
    }
    EXPECT_FALSE(platform::process::group_alive(group));
}

TEST(TerminalProcess, SpawnFailuresAreErrors) {
    auto missing = Process::spawn("/nonexistent/bash", command("true"));
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(), "No such file or directory");
}

TEST(TerminalProcess, BackgroundInputStaysOpenUntilClosed) {
    auto request = command("cat");
    request.background = true;
    auto process = Process::spawn(executable::default_(), std::move(request));
    ASSERT_TRUE(process);
    auto input = process->take_stdin();
    ASSERT_TRUE(input);
    EXPECT_TRUE(input->write("one\n"));
    EXPECT_TRUE(input->write(""));
    auto step = process->step(Clock::now() + 300ms, false);
    ASSERT_TRUE(step);
    EXPECT_EQ(*step, std::nullopt) << "cat still waits for input";
    input.reset();
    core::Result<std::optional<Ended>> ended = std::nullopt;
    for (auto until = Clock::now() + 5s; Clock::now() < until;) {
        ended = process->step(until, false);
        if (!ended || *ended) break;
    }
    ASSERT_TRUE(ended && *ended);
    EXPECT_EQ(**ended, Ended::Exited);
    auto output = process->output();
    auto exit = std::move(*process).finish(**ended, 2000ms);
    ASSERT_TRUE(exit);
    nlohmann::json object = nlohmann::json::object();
    output.render(object);
    EXPECT_EQ(object["stdout"], "one\n");
}

TEST(TerminalDeadline, SaturatesInsteadOfOverflowing) {
    auto now = Clock::now();
    EXPECT_EQ(saturating_add(now, std::chrono::milliseconds::max()), Deadline::max());
    EXPECT_EQ(saturating_add(now, 5ms), now + 5ms);
    EXPECT_EQ(deadline_after(std::chrono::milliseconds::max()), std::nullopt);
}

}  // namespace
}  // namespace terminal::process
