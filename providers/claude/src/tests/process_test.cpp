#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

#include <fmt/format.h>

#include "providers/claude/src/process/deadline.hpp"
#include "providers/claude/src/process/process.hpp"
#include "providers/claude/src/tests/support.hpp"

namespace claude::process {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;
using tests::bash;
using tests::python;

const core::Duration long_limit{60, 0};

// The sanitizers' instrumentation slows every step down.
#if defined(__SANITIZE_ADDRESS__)
constexpr int slowdown = 10;
#else
constexpr int slowdown = 1;
#endif

Cancel never() {
    return [] { return false; };
}

Process started(platform::process::Command command, bool piped = false, Cancel cancel = never()) {
    auto process = Process::start(std::move(command), piped, system_clock(), std::move(cancel));
    EXPECT_TRUE(process) << process.error().message();
    return std::move(*process);
}

Result<std::optional<std::string>> next(Process& process) {
    return process.read(std::chrono::steady_clock::now(), long_limit);
}

bool is_transport(const ModelProviderError& error) {
    return std::holds_alternative<ModelProviderError::Transport>(error.kind);
}

TEST(ProcessLines, SplitsAtLineFeedsAndDropsOneCarriageReturn) {
    struct Case {
        const char* output;
        std::vector<std::string> lines;
    };
    const Case cases[] = {
        {R"(a\r\nb\n)", {"a", "b"}}, {R"(a\r\r\n)", {"a\r"}}, {R"(\n)", {""}},
        {R"(x\nc)", {"x", "c"}},     {R"(c\r)", {"c\r"}},     {"", {}},
    };
    for (const auto& c : cases) {
        auto process = started(bash(fmt::format("printf '{}'", c.output)));
        std::vector<std::string> lines;
        for (;;) {
            auto line = next(process);
            ASSERT_TRUE(line) << line.error().message();
            if (!*line) break;
            lines.push_back(**line);
        }
        EXPECT_EQ(lines, c.lines) << c.output;
        auto after = next(process);
        ASSERT_TRUE(after);
        EXPECT_FALSE(*after) << "reads after the end find nothing";
    }
}

TEST(ProcessLines, TakesALineOfTheLimitAndStopsTheChildOneByteLater) {
    // The carriage return counts: it is removed only once the line is whole.
    auto fits = started(python("import sys; sys.stdout.write('a' * 16777215 + '\\r\\n')"));
    auto line = next(fits);
    ASSERT_TRUE(line) << line.error().message();
    ASSERT_TRUE(*line);
    EXPECT_EQ((*line)->size(), 16'777'215u);
    EXPECT_EQ((*line)->find_first_not_of('a'), std::string::npos);

    auto over = started(
        python("import sys, time; sys.stdout.write('a' * 16777216 + '\\r\\n'); sys.stdout.flush(); "
               "time.sleep(30)"));
    auto failed = next(over);
    ASSERT_FALSE(failed);
    EXPECT_THAT(failed.error().message(),
                StartsWith("Claude Code stdout line exceeds the 16777216-byte limit; Claude Code "
                           "exited with signal SIGTERM"));
    auto later = next(over);
    ASSERT_FALSE(later);
    EXPECT_EQ(later.error().message(), "Claude Code transport has been terminated");
}

TEST(ProcessLines, RefusesALineThatIsNotUtf8) {
    auto process = started(bash(R"(printf 'ok\n\xff\n')"));
    auto first = next(process);
    ASSERT_TRUE(first && *first);
    auto second = next(process);
    ASSERT_FALSE(second);
    EXPECT_THAT(second.error().message(),
                StartsWith("Claude Code stdout is not valid UTF-8: invalid utf-8 sequence of 1 "
                           "bytes from index 0; "));
}

TEST(ProcessCancel, ACancelDuringAReadEndsItAtOnceWithoutADiagnostic) {
    std::atomic<bool> cancelled{false};
    std::atomic<std::chrono::steady_clock::time_point> when{};
    auto process = started(bash("sleep 30"), false, [&] { return cancelled.load(); });
    std::jthread canceller([&] {
        std::this_thread::sleep_for(100ms);
        when = std::chrono::steady_clock::now();
        cancelled = true;
    });
    auto line = next(process);
    auto took = std::chrono::steady_clock::now() - when.load();
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message(), "Claude Code invocation cancelled");
    EXPECT_TRUE(is_transport(line.error()));
    EXPECT_LT(took, 20ms * slowdown);
}

TEST(ProcessCancel, ACancelBeforeTheStartStartsNothing) {
    auto process = Process::start(bash("exit 0"), false, system_clock(), [] { return true; });
    ASSERT_FALSE(process);
    EXPECT_EQ(process.error().message(), "Claude Code invocation cancelled");
}

TEST(ProcessTree, DroppingTheProcessEndsWhatItStarted) {
    std::string group;
    {
        auto process = started(bash("sleep 300 & sleep 300 & echo $$; wait"));
        auto line = next(process);
        ASSERT_TRUE(line && *line);
        group = **line;
    }
    platform::process::Command pgrep;
    pgrep.program = "pgrep";
    pgrep.arguments = {"-g", group};
    auto listed = output(pgrep, long_limit, system_clock(), never());
    ASSERT_TRUE(listed) << listed.error().message();
    EXPECT_EQ(listed->status.code, 1) << "still running: " << listed->out;
}

TEST(ProcessDiagnostic, TellsHowTheChildEndedAndWhatItPrinted) {
    auto process = started(bash("echo boom >&2; exit 3"));
    auto line = next(process);
    ASSERT_TRUE(line);
    EXPECT_FALSE(*line);
    EXPECT_EQ(process.diagnostic(), "Claude Code exited with exit status 3; stderr: boom");
}

TEST(ProcessDiagnostic, KeepsTheTailOfALongStandardError) {
    auto process =
        started(python("import sys; sys.stderr.write(' ' + 'a' * 5000 + 'b' * 5000 + '\\n')"));
    (void)next(process);
    EXPECT_EQ(process.diagnostic(), "Claude Code exited with exit status 0; stderr: " +
                                        std::string(3191, 'a') + std::string(5000, 'b'));
}

TEST(ProcessOutput, CollectsOutputTailAndStatus) {
    auto ran = output(bash("echo out; echo err >&2; exit 4"), long_limit, system_clock(), never());
    ASSERT_TRUE(ran) << ran.error().message();
    EXPECT_EQ(ran->out, "out\n");
    EXPECT_EQ(ran->err, "err\n");
    EXPECT_EQ(ran->status.code, 4);
}

TEST(ProcessOutput, TimesOutOnAChildThatKeepsRunningAfterClosingItsOutput) {
    auto ran = output(bash("exec >&-; echo waiting >&2; sleep 30"), core::Duration{0, 300'000'000},
                      system_clock(), never());
    ASSERT_FALSE(ran);
    EXPECT_EQ(ran.error().message(),
              "timed out after 300ms waiting to capture process exit and stderr for Claude Code; "
              "Claude Code exited with signal SIGTERM; stderr: waiting");
}

TEST(ProcessWrite, WritesCompactJsonLinesToAPipedChild) {
    auto process =
        Process::spawn(python("import sys\nfor line in sys.stdin: sys.stdout.write('got ' + line); "
                              "sys.stdout.flush()"),
                       system_clock(), never());
    ASSERT_TRUE(process) << process.error().message();
    auto now = std::chrono::steady_clock::now();
    nlohmann::json big = {{"b", 1}, {"a", std::string(100'000, 'x')}};
    for (const auto& value : {nlohmann::json{{"b", 1}, {"a", "é"}}, big}) {
        ASSERT_TRUE(process->write(value, now, long_limit));
        auto line = process->read(now, long_limit);
        ASSERT_TRUE(line && *line);
        EXPECT_EQ(**line, "got " + value.dump());
    }
    auto unwritable = process->write({{"a", "\xff"}}, now, long_limit);
    ASSERT_FALSE(unwritable);
    EXPECT_THAT(unwritable.error().message(),
                StartsWith("failed to serialize Claude Code input: "));
    EXPECT_TRUE(std::holds_alternative<ModelProviderError::Request>(unwritable.error().kind));
    EXPECT_TRUE(process->check_running()) << "a value that cannot be written stops nothing";
    process->stop();
    process->stop();
    auto after = process->write(big, now, long_limit);
    ASSERT_FALSE(after);
    EXPECT_EQ(after.error().message(), "Claude Code transport has been terminated");
}

TEST(ProcessWrite, AProcessWithoutPipedInputHasItsStdinClosed) {
    auto process = started(bash("sleep 30"));
    auto written = process.write({{"a", 1}}, std::chrono::steady_clock::now(), long_limit);
    ASSERT_FALSE(written);
    EXPECT_EQ(written.error().message(), "Claude Code stdin is closed");
    EXPECT_TRUE(process.check_running()) << "the process goes on";
}

TEST(ProcessStart, AMissingProgramIsAConfigErrorAndAnUnrunnableOneATransportError) {
    auto folder = tests::folder();
    auto plain = folder.path() / "plain";
    tests::write_file(plain, "not a program");
    struct Case {
        std::filesystem::path program;
        bool config;
    };
    const Case cases[] = {{folder.path() / "missing", true},
                          {plain / "below", true},
                          {plain, false},
                          {"korvel-no-such-program", true}};
    for (const auto& c : cases) {
        platform::process::Command command;
        command.program = c.program;
        auto process = Process::start(command, false, system_clock(), never());
        ASSERT_FALSE(process) << c.program;
        EXPECT_THAT(process.error().message(),
                    StartsWith(fmt::format("failed to start Claude Code executable `{}`: ",
                                           c.program.string())));
        EXPECT_EQ(std::holds_alternative<ModelProviderError::Config>(process.error().kind),
                  c.config)
            << c.program;
    }
}

TEST(ProcessDeadline, ATimedOutReadNamesItsLimit) {
    auto process = started(bash("echo late >&2; sleep 30"));
    auto line = process.read(std::chrono::steady_clock::now(), core::Duration{0, 250'000'000});
    ASSERT_FALSE(line);
    EXPECT_EQ(line.error().message(),
              "timed out after 250ms waiting to read stdout for Claude Code; Claude Code exited "
              "with signal SIGTERM; stderr: late");
}

TEST(DurationText, WritesThePlatformsNotation) {
    struct Case {
        core::Duration duration;
        const char* text;
    };
    const Case cases[] = {{{30, 0}, "30s"},
                          {{1, 500'000'000}, "1.5s"},
                          {{0, 250'000'000}, "250ms"},
                          {{0, 1'500'000}, "1.5ms"},
                          {{0, 12'000}, "12µs"},
                          {{0, 7}, "7ns"},
                          {{600, 1}, "600.000000001s"}};
    for (const auto& c : cases)
        EXPECT_EQ(duration_text(c.duration), c.text);
}

}  // namespace
}  // namespace claude::process
