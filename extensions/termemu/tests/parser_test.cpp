#include "extensions/termemu/parser.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "extensions/termemu/sequences.hpp"

namespace termemu::parser {
namespace {

std::string trimmed(std::string text) {
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

std::string repeated(std::string_view piece, std::size_t times) {
    std::string out;
    for (std::size_t i = 0; i < times; ++i)
        out += piece;
    return out;
}

// Output at and just past each limit of libvterm's parser: it must neither crash, hang nor lose
// what follows, and what it cuts is cut as the limits say.
TEST(Parser, HoldsOutputPastEveryLimitOfLibvterm) {
    using sequences::string_limit;
    struct Case {
        std::string name;
        std::vector<std::string> chunks;  // fed one after the other
        std::string first_row;            // trailing blanks removed
        std::optional<std::string> title = {};
        std::optional<bool> alternate = {};
        std::optional<int> column = {};
    };
    std::string long_title(5000, 't');
    std::string huge_title(20'000'000, 't');
    std::string title_kept(string_limit - 2, 't');  // the limit counts the "2;"
    std::vector<Case> cases = {
        {"17 parameters", {"\x1b[0;1;3;4;7;38;2;10;20;30;48;2;40;50;60;53;9mok"}, "ok"},
        {"17 sub-parameters", {"\x1b[38:2:1:2:3:4:5:6:7:8:9:10:11:12:13:14:15mok"}, "ok"},
        {"40 parameters", {"\x1b[" + repeated("1;", 39) + "1mok"}, "ok"},
        {"a sequence cut after 16 parameters still acts",
         {"\x1b[?1049" + repeated(";1", 16) + "hok"},
         "ok",
         {},
         true},
        {"an erase past 2^31 columns", {"\x1b[1;10H\x1b[2147483640Xok"}, "         ok"},
        {"a count past 2^32", {"\x1b[4294967305C"}, "", {}, {}, 79},
        {"a count past a long", {"\x1b[99999999999999999999999999C"}, "", {}, {}, 79},
        {"a repeat before any character", {"\x1b[5bok"}, "ok"},
        {"a repeat of a zero-width character", {"\xe2\x80\x8b\x1b[5bok"}, "ok"},
        {"a repeat of a character", {"a", "\x1b[3bok"}, "aaaaok"},
        {"a C1 control in UTF-8",
         {"\xc2\x85"
          "a\xc2",
          "\x9b"
          "b\xc2\xa9"},
         "ab\xc2\xa9"},
        {"a five-byte UTF-8 form", {"\xf8\x88\x80\x80\x80ok"}, "\xef\xbf\xbdok"},
        {"16 leader bytes", {"\x1b[" + std::string(16, '?') + "1049hok"}, "ok"},
        {"16 intermediate bytes in a CSI", {"\x1b[1" + std::string(16, ' ') + "qok"}, "ok"},
        {"16 intermediate bytes in an escape", {"\x1b" + std::string(16, '(') + "Bok"}, "ok"},
        {"a title past the string limit", {"\x1b]2;" + long_title + "\x07ok"}, "ok", title_kept},
        {"a title of 20 MB in one piece", {"\x1b]2;" + huge_title + "\x1b\\ok"}, "ok", title_kept},
        {"a DCS past the string limit", {"\x1bP" + long_title + "\x1b\\ok"}, "ok"},
        {"4 MB of text in one piece", {std::string(4'000'000, 'x') + "\x1b[Hok\x1b[K"}, "ok"},
        {"a title split over two reads", {"\x1b]2;ab", "cd\x07ok"}, "ok", "abcd"},
        {"a terminator split over two reads", {"\x1b]2;abcd\x1b", "\\ok"}, "ok", "abcd"},
        {"APC, PM and SOS strings", {"\x1b_Gf=100;AAAA\x1b\\\x1b^pm\x1b\\\x1bXsos\x1b\\ok"}, "ok"},
        {"a CSI cut by an escape", {"\x1b[1;2\x1b[3Cok"}, "   ok"},
        {"a CSI cut by CAN", {"\x1b[1;2\x18ok"}, "ok"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Parser parser(24, 80);
        for (const auto& chunk : c.chunks)
            parser.feed(chunk);
        EXPECT_EQ(trimmed(parser.row_text(0, 0, 80)), c.first_row);
        EXPECT_EQ(parser.alternate_screen(), c.alternate.value_or(false));
        if (c.title) {
            EXPECT_EQ(parser.events().title, *c.title);
        }
        if (c.column) {
            EXPECT_EQ(parser.cursor_column(), *c.column);
        }
    }
}

// A UTF-8 character cut between two reads, finished or not, leaves the screen that the output
// read whole leaves.
TEST(Parser, ReadsOutputCutInsideACharacterAsWhole) {
    std::vector<std::string> outputs = {
        "a\xe7"
        "c",  // a lead byte and no continuation
        "a\xe4\xb8"
        "c",                         // a three-byte character cut short
        "\xe4\xb8\xad\xe6\x96\x87",  // whole characters
        "\xf0\x9f\x98\x80!",         // a four-byte character
        "x\xf0\x9f\r\n",             // cut short by controls
        "x\xe7\x1b[1mq",             // cut short by a sequence
        "W\xed&\xc7\x00\x00\x08"
        "99C",  // cut short by NUL, then a backspace
        "\xc3"
        "\xa9\xc3"
        "(",  // a finished one, then one cut short
    };
    for (const auto& output : outputs) {
        SCOPED_TRACE(output);
        Parser whole(4, 20);
        whole.feed(output);
        for (std::size_t cut = 1; cut < output.size(); ++cut) {
            Parser split(4, 20);
            split.feed(output.substr(0, cut));
            split.feed(output.substr(cut));
            EXPECT_EQ(split.text(), whole.text()) << "cut at " << cut;
            EXPECT_EQ(split.cursor_column(), whole.cursor_column()) << "cut at " << cut;
        }
    }
}

// ASCII after a character past ASCII is drawn from the character set in G0, however the output
// was cut into reads.
TEST(Parser, DrawsAsciiAfterOtherTextFromTheCharacterSetInG0) {
    std::string output = "\x1b(0\xc3\xa9q\x80q\x1b(Bq";
    Parser whole(2, 20);
    whole.feed(output);
    EXPECT_EQ(whole.text(), "\xc3\xa9\xe2\x94\x80\xef\xbf\xbd\xe2\x94\x80q\n");
    for (std::size_t cut = 1; cut < output.size(); ++cut) {
        Parser split(2, 20);
        split.feed(output.substr(0, cut));
        split.feed(output.substr(cut));
        EXPECT_EQ(split.text(), whole.text()) << "cut at " << cut;
    }
}

// A combining character after a character in the last column joins it, as it does in one read,
// however the output was cut: the line does not wrap early, and the cell keeps its marks.
TEST(Parser, JoinsCombiningCharactersAtTheLastColumnAsWhole) {
    struct Case {
        int rows, columns;
        std::string output;
        std::string text;  // of the output read whole
    };
    std::vector<Case> cases = {
        {2, 4, "abcd\xcc\x81\rX", "Xbcd\xcc\x81\n"},
        {2, 4, "abcd\x1b_apc\x1b\\\xcc\x81\xcc\x88\rX", "Xbcd\xcc\x81\xcc\x88\n"},
        // a carriage return keeps a single column full
        {3, 1, "ii\xcc\x81\rX", "i\ni\xcc\x81\nX"},
        {2, 2, "\x1b(0ab\xcc\x81\rX", "X\xe2\x90\x89\xcc\x81\n"},
        {2, 3, "a\xe4\xb8\xad\xe2\x80\x8d\rX", "X\xe4\xb8\xad\xe2\x80\x8d\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto rows = static_cast<std::uint16_t>(c.rows);
        auto columns = static_cast<std::uint16_t>(c.columns);
        Parser whole(rows, columns);
        whole.feed(c.output);
        EXPECT_EQ(whole.text(), c.text);
        for (std::size_t cut = 1; cut < c.output.size(); ++cut) {
            Parser split(rows, columns);
            split.feed(c.output.substr(0, cut));
            split.feed(c.output.substr(cut));
            EXPECT_EQ(split.text(), whole.text()) << "cut at " << cut;
            EXPECT_EQ(split.cursor_row(), whole.cursor_row()) << "cut at " << cut;
            EXPECT_EQ(split.scrollback(), whole.scrollback()) << "cut at " << cut;
        }
    }
}

// DECALN fills the screen without setting the character that REP repeats: a repeat after it
// repeats what was drawn before it, or nothing (libvterm loops for ever on a character of no
// width).
TEST(Parser, RepeatsAfterTheAlignmentTestFinish) {
    struct Case {
        std::string output;
        std::string text;
    };
    std::vector<Case> cases = {
        {"\x1b#8\x1b[b", "EEE\nEEE"},
        {"\x1b#8\x1b[Hx\x1b[2b", "xxx\nEEE"},
        {"a\x1b#8\x1b[H\x1b[b", "aEE\nEEE"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.output);
        auto done = std::make_shared<std::promise<std::string>>();
        auto text = done->get_future();
        std::thread feeding([output = c.output, done] {
            Parser parser(2, 3);
            parser.feed(output);
            done->set_value(parser.text());
        });
        if (text.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            feeding.detach();  // libvterm is looping: the test program ends with it
            FAIL() << "the output was not read within 10 s";
        }
        feeding.join();
        EXPECT_EQ(text.get(), c.text);
    }
}

}  // namespace
}  // namespace termemu::parser
