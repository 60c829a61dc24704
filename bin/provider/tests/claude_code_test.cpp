#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "bin/provider/claude_code.hpp"

namespace {

using namespace korvel::provider;
using claude_code::Download;

const std::string erase = "\r\x1b[2K";

// A reporter whose writes the test reads back.
struct Reporter {
    std::vector<std::string> written;
    Download download;

    explicit Reporter(bool console)
        : download({console, [this](std::string_view text) { written.emplace_back(text); }}) {}
};

TEST(Download, WithoutAConsoleOnlyTheFirstLine) {
    struct Case {
        std::uint64_t total;
        std::string line;
    };
    for (const auto& c : {Case{1048577, "Downloading Claude Code 2.1.325 (2 MB)\n"},
                          Case{1048576, "Downloading Claude Code 2.1.325 (1 MB)\n"},
                          Case{1, "Downloading Claude Code 2.1.325 (1 MB)\n"}}) {
        Reporter reporter(false);
        reporter.download.report(0, c.total);
        reporter.download.report(c.total / 2, c.total);
        reporter.download.report(c.total, c.total);
        EXPECT_EQ(reporter.written, (std::vector<std::string>{c.line})) << c.total;
        reporter.download.finish();
        EXPECT_EQ(reporter.written.back(), erase) << "never finished on a console";
    }
}

TEST(Download, OnAConsoleEachNewPercentageOnce) {
    Reporter reporter(true);
    std::uint64_t total = 10 * 1048576;
    reporter.download.report(total * 102 / 1000, total);  // 10.2 %
    reporter.download.report(total * 109 / 1000, total);  // 10.9 %
    reporter.download.report(total / 2, total);
    ASSERT_EQ(reporter.written.size(), 2u);
    for (const auto& [line, percent] :
         {std::pair{reporter.written[0], 10}, std::pair{reporter.written[1], 50}}) {
        ASSERT_TRUE(line.starts_with(erase)) << line;
        auto frame = line.substr(erase.size(), 3);
        EXPECT_NE(std::string_view("⠋⠙⠹⠸⠼⠴⠦⠧⠇⠏").find(frame), std::string_view::npos) << line;
        EXPECT_EQ(line.substr(erase.size() + 3),
                  fmt::format(" Downloading Claude Code 2.1.325 · {}% of 10 MB", percent));
    }
    reporter.download.report(total, total);
    EXPECT_EQ(reporter.written.back(), erase + "✔ Downloaded Claude Code 2.1.325\n");
    reporter.download.report(total, total);
    reporter.download.finish();
    EXPECT_EQ(reporter.written.size(), 3u) << "nothing after the final line";
}

TEST(Download, AnUnfinishedLineIsErased) {
    Reporter reporter(true);
    reporter.download.report(1, 4);
    reporter.download.finish();
    EXPECT_EQ(reporter.written.back(), erase);

    Reporter untouched(true);
    untouched.download.finish();
    EXPECT_TRUE(untouched.written.empty()) << "no report, nothing to erase";
}

TEST(Download, AnEmptyDownloadIsDoneAtOnce) {
    Reporter reporter(true);
    reporter.download.report(0, 0);
    EXPECT_EQ(reporter.written,
              (std::vector<std::string>{erase + "✔ Downloaded Claude Code 2.1.325\n"}));
}

// `quiet` is process-wide and one way, so it is tried in a child process.
TEST(DownloadDeathTest, QuietWritesNothing) {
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

TEST(ClaudeCode, StandsInUntilTheProviderLands) {
    auto created = claude_code::create(std::filesystem::path("/tmp/accounts/claude/work"));
    ASSERT_TRUE(created);
    EXPECT_EQ((*created)->list_models().error().message(),
              "claude: this provider is not available yet");
    EXPECT_EQ(claude_code::authenticate(true, std::nullopt).error().message(),
              "claude: this provider is not available yet");
}

}  // namespace
