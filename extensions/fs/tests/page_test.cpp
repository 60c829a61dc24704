/*
 * Pins down how a one-based offset and a limit become a half-open, zero-based range, and how that
 * range is then worded in a note and in the JSON output. Validation is tested apart from the range
 * computation, which also accepts limits that `validate` refuses.
 */
#include "extensions/fs/src/page.hpp"

#include <limits>

#include <gtest/gtest.h>

namespace {

namespace page = fs::page;
using page::Range;

constexpr page::Noun entries{"entry", "entries"};

// An empty string stands for success.
std::string failure(const fs::io::Result<void>& result) {
    return result ? "" : result.error().message();
}

TEST(Page, ValidateJudgesTheOffsetFirst) {
    // Both arguments are wrong here, and only the offset is reported.
    EXPECT_EQ(failure(page::validate(0, 0)), "offset must be greater than zero");
    EXPECT_EQ(failure(page::validate(1, 0)), "limit must be between 1 and 1000");
    EXPECT_EQ(failure(page::validate(1, 1001)), "limit must be between 1 and 1000");
    EXPECT_EQ(failure(page::validate(1, 1000)), "");
    EXPECT_EQ(page::validate(0, 1).error().kind(), fs::io::Kind::InvalidInput);
}

TEST(Page, RangesNotesAndOutput) {
    struct Case {
        std::uint64_t offset, limit, total;
        Range range;
        const char* note;
        const char* json;
    };
    // For offset 201, limit 100 and total 250 the range starts at 200 and its end, 300, is cut to
    // 250; nothing follows, so `nextOffset` is left out. An empty list accepts any offset shown
    // here, such as 5. With the largest limit, start plus limit would wrap around to 0, yet the
    // end must still be 3.
    for (auto [offset, limit, total, range, note, json] : {
             Case{1,
                  100,
                  250,
                  {0, 100},
                  " Showing entries 1-100 of 250; use offset=101 to continue.",
                  R"({"entries":["x"],"message":"m","nextOffset":101,"offset":1,"total":250})"},
             Case{201,
                  100,
                  250,
                  {200, 250},
                  " Showing entries 201-250 of 250.",
                  R"({"entries":["x"],"message":"m","offset":201,"total":250})"},
             Case{1,
                  100,
                  40,
                  {0, 40},
                  "",
                  R"({"entries":["x"],"message":"m","offset":1,"total":40})"},
             Case{5, 10, 0, {0, 0}, "", R"({"entries":["x"],"message":"m","offset":5,"total":0})"},
             Case{2,
                  std::numeric_limits<std::uint64_t>::max(),
                  3,
                  {1, 3},
                  " Showing entries 2-3 of 3.",
                  R"({"entries":["x"],"message":"m","offset":2,"total":3})"},
         }) {
        auto computed = page::range(offset, limit, total, entries);
        ASSERT_TRUE(computed) << offset;
        EXPECT_EQ(*computed, range) << offset;
        EXPECT_EQ(page::note(*computed, total, entries), note);
        EXPECT_EQ(page::output("m", "entries", {"x"}, offset, *computed, total).dump(), json);
    }
}

TEST(Page, AnOffsetPastTheEndFails) {
    auto past = page::range(251, 10, 250, entries);
    ASSERT_FALSE(past);
    EXPECT_EQ(past.error().message(), "offset 251 is past the end of the 250 entries");
    // A total of one takes the singular noun.
    EXPECT_EQ(page::range(2, 10, 1, entries).error().message(),
              "offset 2 is past the end of the 1 entry");
}

}  // namespace
