/*
 * Checks tool toggles at two levels: `decide` looks at a single map, and `Modes::enables` asks the
 * mode's map first and then the configuration's, with off as the last resort.
 */
#include <gtest/gtest.h>

#include "bin/modes/config.hpp"

namespace {

using korvel::modes::config::decide;
using korvel::modes::config::Modes;
using korvel::modes::config::Toggles;

// An empty `want` covers two outcomes: nothing matched, or an exact key holds null. For `fs_read`,
// `fs_re*` beats `fs_*` because its prefix has five characters against three; the pair of rows
// with swapped values shows that length decides, not the value.
TEST(Toggles, ExactKeysAndLongestPatternsDecide) {
    struct Case {
        Toggles map;
        const char* name;
        std::optional<bool> want;
    } cases[] = {
        {{{"*", true}, {"fs_write", false}}, "fs_write", false},
        {{{"*", true}, {"fs_write", false}}, "fs_read", true},
        {{{"fs_*", false}, {"fs_read", true}}, "fs_read", true},
        {{{"fs_*", false}, {"fs_read", true}}, "fs_glob", false},
        {{{"fs_*", false}, {"fs_re*", true}}, "fs_read", true},
        {{{"fs_*", true}, {"fs_re*", false}}, "fs_read", false},
        {{{"*", true}, {"fs_read", std::nullopt}}, "fs_read", std::nullopt},
        {{{"*", true}, {"fs_*", std::nullopt}}, "fs_read", true},  // a null pattern never decides
        {{{"web_*", true}}, "fs_read", std::nullopt},
        {{}, "x", std::nullopt},
    };
    for (const auto& c : cases)
        EXPECT_EQ(decide(c.map, c.name), c.want) << c.name;
}

TEST(Toggles, ModeRuleFirstThenConfigurationThenOff) {
    Modes modes;
    modes.tools = {{"*", true}, {"fs_write", std::nullopt}};
    Toggles mode = {{"*", false}, {"fs_read", true}, {"fs_glob", std::nullopt}};
    EXPECT_TRUE(modes.enables(mode, "fs_read"));
    // The mode's own `*` already says no, so the configuration's `*` is not reached.
    EXPECT_FALSE(modes.enables(mode, "web_fetch"));
    EXPECT_TRUE(modes.enables(Toggles{{"fs_glob", std::nullopt}}, "fs_glob"))
        << "an exact null in the mode defers to the configuration";
    EXPECT_FALSE(modes.enables(std::nullopt, "fs_write"))
        << "an exact null in the configuration leaves the tool off despite `*`";
    EXPECT_TRUE(modes.enables(std::nullopt, "anything"));
}

}  // namespace
