/*
 * Feeds sequences of events to a fresh `Thinking` and compares the separator given for each one,
 * including events that print nothing. A provider state parts two blocks, so the cases put
 * `state()` between thinking texts wherever a break may be due.
 */
#include <gtest/gtest.h>

#include "bin/agent/tests/fakes.hpp"
#include "bin/agent/thinking.hpp"

namespace {

using namespace agent_test;
using korvel::agent::thinking::Thinking;

// The separators given for each event in turn.
std::vector<std::string> separators(const std::vector<Event>& events) {
    // One object serves the whole sequence, because each answer depends on the events before it.
    Thinking thinking;
    std::vector<std::string> out;
    for (const auto& event : events)
        out.push_back(thinking.separator(event));
    return out;
}

TEST(Thinking, SeparatesBlocksByTheLineFeedsAlreadyThere) {
    struct Case {
        std::string first;
        std::string second;
        std::string separator;
    };
    std::vector<Case> cases{
        {"first", "second", "\n\n"},    {"first\n", "second", "\n"}, {"first\n\n", "second", ""},
        {"first\n", "\nsecond", ""},    {"first", "\nsecond", "\n"}, {"first", " \t\nsecond", "\n"},
        {"first\n \n", "second", ""},    // white space between the line feeds still counts them
        {"first\n", "x\nsecond", "\n"},  // only leading line feeds count
    };
    for (const auto& c : cases) {
        auto got = separators({thinking(c.first), state(), thinking(c.second)});
        EXPECT_EQ(got, (std::vector<std::string>{"", "", c.separator}))
            << c.first << "|" << c.second;
    }
}

TEST(Thinking, DeltasOfOneBlockGetNoSeparator) {
    EXPECT_EQ(separators({thinking("a"), thinking("b"), thinking("c")}),
              (std::vector<std::string>{"", "", ""}));
}

// The "\n" is blank and gets no separator itself, but raises the count to one, so "b" needs just
// one more line feed.
TEST(Thinking, ABlankDeltaWaitsButItsLineFeedsCount) {
    EXPECT_EQ(separators({thinking("a"), state(), thinking("\n"), thinking("b")}),
              (std::vector<std::string>{"", "", "", "\n"}));
}

// Blank thinking does not count as seen, so the state after it makes no break pending and "b"
// starts without empty lines.
TEST(Thinking, NothingSeenMeansNoBreak) {
    EXPECT_EQ(separators({thinking("  "), state(), thinking("b")}),
              (std::vector<std::string>{"", "", ""}));
}

TEST(Thinking, TextToolCallsAndOtherEventsReset) {
    for (const auto& between : {text("t"), call("c", "x"), invocation()})
        EXPECT_EQ(separators({thinking("a"), state(), between, thinking("b")}),
                  (std::vector<std::string>{"", "", "", ""}));
}

// Unlike a tool call, arguments leave the pending break in place, so "b" still gets both line
// feeds.
TEST(Thinking, ToolArgumentsChangeNothing) {
    EXPECT_EQ(separators({thinking("a"), state(), arguments("c", "{}"), thinking("b")}),
              (std::vector<std::string>{"", "", "", "\n\n"}));
}

}  // namespace
