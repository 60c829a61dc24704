/*
 * Checks the progress display of the Claude Code download and the way the program is started for
 * version checks, login and logout. The display writes through a callback, which the tests point
 * at a list of strings so they can compare both the text and the number of writes. The program
 * tests put a fake executable's path in CLAUDE_EXECUTABLE, call the code, then read the fake's log
 * to see what arguments and environment it received.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bin/provider/claude_code.hpp"
#include "providers/claude/src/tests/fake.hpp"
#include "providers/claude/src/tests/support.hpp"

namespace {

using namespace korvel::provider;
using claude_code::Download;

// Returns to the start of the line and clears it, so each progress line replaces the one before
// it.
const std::string erase = "\r\x1b[2K";

// A reporter whose writes the test reads back.
struct Reporter {
    // One entry per write, so a report that writes nothing can be told from one that repeats a
    // line.
    std::vector<std::string> written;
    Download download;

    // The callback captures `this`, so a `Reporter` must stay where it was built: a copy or move
    // would keep writing to the first object's list. `written` is declared before `download` so
    // that it outlives it.
    explicit Reporter(bool console)
        : download({console, [this](std::string_view text) { written.emplace_back(text); }}) {}
};

TEST(Download, WithoutAConsoleOnlyTheFirstLine) {
    struct Case {
        std::uint64_t total;
        std::string line;
    };
    // Sizes are rounded up to whole units of 1048576 bytes: one byte more than that shows as 2 MB,
    // exactly that as 1 MB, and a single byte still as 1 MB, not 0.
    for (const auto& c : {Case{1048577, "Downloading Claude Code 2.1.325 (2 MB)\n"},
                          Case{1048576, "Downloading Claude Code 2.1.325 (1 MB)\n"},
                          Case{1, "Downloading Claude Code 2.1.325 (1 MB)\n"}}) {
        Reporter reporter(false);
        reporter.download.report(0, c.total);
        reporter.download.report(c.total / 2, c.total);
        reporter.download.report(c.total, c.total);
        EXPECT_EQ(reporter.written, (std::vector<std::string>{c.line})) << c.total;
        // There is no progress line to clear without a console, so finishing must not add an
        // escape sequence to what may be a log.
        reporter.download.finish();
        EXPECT_EQ(reporter.written, (std::vector<std::string>{c.line})) << "no escape after it";
    }
}

TEST(Download, OnAConsoleEachNewPercentageOnce) {
    Reporter reporter(true);
    std::uint64_t total = 10 * 1048576;
    // Percentages are cut off, not rounded: 10.2 and 10.9 both count as 10, so the second report
    // writes nothing and three reports give two lines.
    reporter.download.report(total * 102 / 1000, total);  // 10.2 %
    reporter.download.report(total * 109 / 1000, total);  // 10.9 %
    reporter.download.report(total / 2, total);
    ASSERT_EQ(reporter.written.size(), 2u);
    for (const auto& [line, percent] :
         {std::pair{reporter.written[0], 10}, std::pair{reporter.written[1], 50}}) {
        ASSERT_TRUE(line.starts_with(erase)) << line;
        // Each spinner character takes three bytes in UTF-8, which is why three are cut out here
        // and skipped below. Any frame is accepted; the test does not fix which one comes first.
        auto frame = line.substr(erase.size(), 3);
        EXPECT_NE(std::string_view("⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏").find(frame), std::string_view::npos) << line;
        EXPECT_EQ(line.substr(erase.size() + 3),
                  fmt::format(" Downloading Claude Code 2.1.325 · {}% of 10 MB", percent));
    }
    // Reaching the total replaces the progress line with one that ends in a newline. From then on
    // the line is final, so neither another report nor `finish` may touch it.
    reporter.download.report(total, total);
    EXPECT_EQ(reporter.written.back(), erase + "✔ Downloaded Claude Code 2.1.325\n");
    reporter.download.report(total, total);
    reporter.download.finish();
    EXPECT_EQ(reporter.written.size(), 3u) << "nothing after the final line";
}

TEST(Download, AnUnfinishedLineIsErased) {
    Reporter reporter(true);
    // One of four bytes leaves a 25 % line without a newline, which would otherwise stay on the
    // console after a download that stopped early.
    reporter.download.report(1, 4);
    reporter.download.finish();
    EXPECT_EQ(reporter.written.back(), erase);

    Reporter untouched(true);
    untouched.download.finish();
    EXPECT_TRUE(untouched.written.empty()) << "no report, nothing to erase";
}

TEST(Download, AnEmptyDownloadIsDoneAtOnce) {
    Reporter reporter(true);
    // A total of zero counts as complete, so no percentage is needed, which would mean dividing by
    // zero.
    reporter.download.report(0, 0);
    EXPECT_EQ(reporter.written,
              (std::vector<std::string>{erase + "✔ Downloaded Claude Code 2.1.325\n"}));
}

// `quiet` is process-wide and one way, so it is tried in a child process.
TEST(DownloadDeathTest, QuietWritesNothing) {
    // The child's exit status carries the result, because a failed expectation inside the child
    // would not reach the parent. `_Exit` ends the child without running exit handlers or static
    // destructors.
    EXPECT_EXIT(
        {
            claude_code::quiet();
            for (bool console : {false, true}) {
                Reporter reporter(console);
                reporter.download.report(1, 2);
                reporter.download.report(2, 2);
                reporter.download.finish();
                if (!reporter.written.empty()) std::_Exit(1);
            }
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

// The provider of an account runs the configured Claude Code with the account's folder.
TEST(ClaudeCode, CreateChecksTheVersion) {
    claude::tests::Fake fake(nlohmann::json::object());
    claude::tests::Variable executable("CLAUDE_EXECUTABLE", fake.program().string());
    auto created = claude_code::create(std::filesystem::path("/accounts/claude/work"));
    ASSERT_TRUE(created) << created.error().message();
    // The first call the fake records is the version query, so the version is checked while the
    // provider is being created.
    EXPECT_TRUE(fake.log().at(0).contains("version"));

    // One patch release below the minimum of 2.1.280, so this pins the lower bound exactly.
    claude::tests::Fake old(nlohmann::json{{"version", "2.1.279"}});
    claude::tests::Variable older("CLAUDE_EXECUTABLE", old.program().string());
    auto refused = claude_code::create(std::nullopt);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(),
              "Claude Code 2.1.280 or newer in the 2.x series is required (reported `2.1.279`)");

    claude::tests::Variable disabled("CLAUDE_EXECUTABLE", "");
    EXPECT_EQ(claude_code::create(std::nullopt).error().message(),
              "Claude Code is disabled: CLAUDE_EXECUTABLE is empty");
}

TEST(ClaudeCode, AuthenticateRunsClaudeCodesOwnCommand) {
    struct Case {
        bool logout;
        int exit;
        std::string error;
    };
    // The fake exits with the given status, so both commands are tried with success and with
    // failure; the status must show up in the message next to the command that was run.
    for (const auto& c :
         std::vector<Case>{{false, 0, ""},
                           {true, 0, ""},
                           {false, 3, "`claude auth login` exited with exit status 3"},
                           {true, 1, "`claude auth logout` exited with exit status 1"}}) {
        claude::tests::Fake fake(nlohmann::json{{"auth_exit", c.exit}});
        claude::tests::Variable executable("CLAUDE_EXECUTABLE", fake.program().string());
        auto done = claude_code::authenticate(c.logout, std::filesystem::path("/accounts/work"));
        EXPECT_EQ(done ? "" : done.error().message(), c.error);
        std::vector<std::string> argv;
        // Log entries without `argv` are skipped. If no command had been run, `argv` would stay
        // empty and the comparison after the loop would fail.
        for (auto& entry : fake.log())
            if (entry.contains("argv")) {
                argv = entry["argv"].get<std::vector<std::string>>();
                // The account's folder reaches the program through the environment, not as an
                // argument, which keeps `argv` at exactly two words.
                EXPECT_EQ(entry["env"]["CLAUDE_CONFIG_DIR"], "/accounts/work");
                EXPECT_EQ(entry["env"]["DISABLE_AUTOUPDATER"], "1");
            }
        EXPECT_EQ(argv, (std::vector<std::string>{"auth", c.logout ? "logout" : "login"}));
    }

    // A program that cannot be started is reported differently from one that exits with an error:
    // the message gives the configured path and the system's reason.
    claude::tests::Variable missing("CLAUDE_EXECUTABLE", "/nonexistent/claude");
    EXPECT_EQ(claude_code::authenticate(true, std::nullopt).error().message(),
              "cannot run `/nonexistent/claude auth logout`: No such file or directory");
}

}  // namespace
