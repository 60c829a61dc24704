#include "extensions/terminal/output.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/src/regex.hpp"

namespace terminal::output {
namespace {

struct Case {
    const char* name;
    std::optional<std::uint64_t> head;
    std::optional<std::uint64_t> tail;
    std::vector<std::string> blocks;
    std::string text;
    std::uint64_t lines;
    bool truncated;
    std::vector<std::string> recent;
};

nlohmann::json rendered(const Capture& capture) {
    auto shared = std::make_shared<Shared>();
    shared->capture = capture;
    nlohmann::json object = nlohmann::json::object();
    Output{shared, nullptr}.render(object);
    return object;
}

std::string seq(int from, int to) {
    std::string text;
    for (int i = from; i <= to; ++i)
        text += std::to_string(i) + "\n";
    return text;
}

TEST(TerminalCapture, KeepsHeadTailCountsAndRecentLinesAcrossBlockBoundaries) {
    const std::vector<Case> cases = {
        {"head and tail",
         2,
         2,
         {seq(1, 10)},
         "1\n2\n[\u2026 6 lines omitted \u2026]\n9\n10\n",
         10,
         true,
         {"6", "7", "8", "9", "10"}},
        {"nothing omitted", 2, 2, {seq(1, 3)}, "1\n2\n3\n", 3, false, {"1", "2", "3"}},
        {"tail of an open line", {}, 1, {"a\nb"}, "b", 2, true, {"a", "b"}},
        {"head only", 1, {}, {"x\ny\n"}, "x\n", 2, true, {"x", "y"}},
        {"CR LF split across blocks",
         {},
         {},
         {"one\r", "\ntwo\r\n"},
         "one\r\ntwo\r\n",
         2,
         false,
         {"one", "two"}},
        {"progress by carriage returns",
         {},
         {},
         {"10%\r", "20%\r", "30%\r"},
         "10%\r20%\r30%\r",
         1,
         false,
         {"30%"}},
        {"progress ended by a line feed",
         {},
         {},
         {"10%\r20%\r", "\n"},
         "10%\r20%\r\n",
         1,
         false,
         {"20%"}},
        {"line split mid-way", {}, 3, {"ab", "c\nd", "e\n"}, "abc\nde\n", 2, false, {"abc", "de"}},
        {"invalid UTF-8", {}, {}, {"a\xff\n"}, "a\xef\xbf\xbd\n", 1, false, {"a\xef\xbf\xbd"}},
    };
    for (const auto& c : cases) {
        Capture capture;
        capture.head = c.head;
        capture.tail = c.tail;
        for (const auto& block : c.blocks)
            capture.push(block);
        auto object = rendered(capture);
        EXPECT_EQ(object["stdout"], c.text) << c.name;
        EXPECT_EQ(object["stdoutLines"], c.lines) << c.name;
        EXPECT_EQ(object["stdoutTruncated"], c.truncated) << c.name;
        std::vector<std::string> recent;
        for (const auto& entry : capture.recent)
            recent.push_back(text_of(entry));
        EXPECT_EQ(recent, c.recent) << c.name;
    }
}

TEST(TerminalCapture, BoundsEveryPartOfAStream) {
    Capture unlimited;
    std::string block(8192, 'y');
    for (int i = 0; i < 3 * 128; ++i)
        unlimited.push(block);
    EXPECT_EQ(unlimited.head_bytes.size(), head_limit);
    EXPECT_TRUE(unlimited.truncated);

    Capture tail;
    tail.tail = 5;
    std::string long_line(100 * 1024, 'z');
    tail.push(long_line);
    tail.push(long_line);
    tail.push("\n");
    EXPECT_EQ(tail.recent.back().size(), recent_limit);
    EXPECT_EQ(tail.tail_bytes, 200 * 1024 + 1);

    Capture big_tail;
    big_tail.tail = 3;
    for (int i = 0; i < 300; ++i)
        big_tail.push(block);
    EXPECT_EQ(big_tail.tail_bytes, tail_limit);
    EXPECT_TRUE(big_tail.truncated);
}

TEST(TerminalWatch, SeesLinesBeforeAndAfterItsRegistrationAndAtMost64KiBOfALine) {
    auto shared = Shared::make({}, {});
    Output output{shared, nullptr};
    shared->capture.push("starting\nListening on 8080\npartial Listening");
    auto pattern = std::make_shared<fs::regex::Regex>(*fs::regex::Regex::compile("Listening", {}));
    auto early = Watch::make(pattern);
    output.watch(early);
    EXPECT_EQ(early->matched(), "Listening on 8080");

    auto tail = std::make_shared<fs::regex::Regex>(*fs::regex::Regex::compile("END", {}));
    auto late = Watch::make(tail);
    output.watch(late);
    EXPECT_EQ(late->matched(), std::nullopt);
    {
        auto lock = shared->lock();
        shared->capture.push("\n" + std::string(64 * 1024, 'a') + "END\n");
    }
    EXPECT_EQ(late->matched(), std::nullopt);  // END lies past the watched part of the line
    {
        auto lock = shared->lock();
        shared->capture.push("the END\n");
    }
    EXPECT_EQ(late->matched(), "the END");
}

TEST(TerminalOutput, RecentNeverWaitsForABusyCapture) {
    auto out = Shared::make({}, {});
    auto err = Shared::make({}, {});
    out->capture.push("o1\no2\no3\n");
    err->capture.push("e1\ne2\ne3\n");
    Output output{out, err};
    auto lines = output.recent();
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::vector<Line>{
                          {"o2", false}, {"o3", false}, {"e1", true}, {"e2", true}, {"e3", true}}));
    auto busy = err->lock();
    EXPECT_EQ(output.recent(), std::nullopt);
}

}  // namespace
}  // namespace terminal::output
