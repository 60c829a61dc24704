/*
 * Checks two functions of the doctor without running the program: sentence, which capitalises the
 * start of a text, and render, which turns findings into the printed report with its summary.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "bin/doctor/doctor.hpp"

namespace {

using namespace korvel::doctor;

TEST(Doctor, SentenceUsesTheFullUpperCaseMapping) {
    // One character may become two letters (sharp s gives SS), U+01C6 takes the upper-case U+01C4
    // and not the title-case form, and an invalid byte passes unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"cannot locate x", "Cannot locate x"},
        {"\u00dfer", "SSer"},
        {"\u01c6x", "\u01c4x"},
        {"\u00e9t\u00e9", "\u00c9t\u00e9"},
        {"1 thing", "1 thing"},
        {"\xff bad", "\xff bad"},
    };
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(sentence(text), expected) << text;
}

TEST(Doctor, CountsErrorsAndWarningsUnderTheFindings) {
    EXPECT_EQ(render({Finding::ok("fine")}, false), "\u2714 fine\n\nNo problems found\n");
    EXPECT_EQ(render({Finding::warning("odd", "Do this"), Finding::ok("fine")}, false),
              "! odd\n  Do this\n\u2714 fine\n\n0 errors, 1 warning\n");
    EXPECT_EQ(render({Finding::error("bad", std::nullopt), Finding::error("worse", "Fix"),
                      Finding::warning("a", "b"), Finding::warning("c", "d")},
                     false),
              "\u2716 bad\n\u2716 worse\n  Fix\n! a\n  b\n! c\n  d\n\n2 errors, 2 warnings\n");

    auto painted = render({Finding::error("bad", "Fix")}, true);
    // The line feed must follow the message directly, with no escape sequence in between.
    EXPECT_NE(painted.find("bad\n"), std::string::npos);
    EXPECT_NE(painted.find("\x1b[2m"), std::string::npos) << painted;  // the fix is dim
}

}  // namespace
