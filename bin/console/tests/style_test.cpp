#include "bin/console/style.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>

#include "bin/console/console.hpp"

using korvel::console::style::Style;

TEST(Style, PaintsCodesInFixedOrderUnderTheColourPolicy) {
    struct Case {
        const char* no_color;
        Style style;
        const char* text;
        const char* painted;
    };
    const Case cases[] = {
        {"1", {.color = 75, .bold = true}, "x", "\x1b[1mx\x1b[0m"},
        {"", {.color = 75, .bold = true}, "x", "\x1b[1;38;5;75mx\x1b[0m"},
        {nullptr, {.color = 75, .bold = true}, "x", "\x1b[1;38;5;75mx\x1b[0m"},
        {"1", {.color = 75}, "x", "x"},
        {nullptr, {.color = 203, .bold = true}, "", ""},
        {nullptr,
         {.color = 203, .dim = true, .reverse = true},
         "ab",
         "\x1b[2;7;38;5;203mab\x1b[0m"},
        {nullptr,
         {.bold = true, .dim = true, .underline = true, .reverse = true},
         "y",
         "\x1b[1;2;4;7my\x1b[0m"},
        {nullptr, {}, "plain", "plain"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(testing::Message()
                     << "NO_COLOR=" << (c.no_color ? c.no_color : "(unset)") << " text=" << c.text);
        // Match the painted text literally.
        std::string pattern;
        for (char ch : std::string("[") + c.painted + "]") {
            if (std::string("[]\\.*+?()|{}^$").find(ch) != std::string::npos) pattern += '\\';
            pattern += ch;
        }
        EXPECT_EXIT(
            {
                if (c.no_color)
                    setenv("NO_COLOR", c.no_color, 1);
                else
                    unsetenv("NO_COLOR");
                fprintf(stderr, "[%s]", c.style.paint(c.text).c_str());
                exit(0);
            },
            testing::ExitedWithCode(0), pattern);
    }
}

TEST(Console, TmuxNeedsANonEmptyValue) {
    setenv("TMUX", "", 1);
    EXPECT_FALSE(korvel::console::in_tmux());
    setenv("TMUX", "/tmp/tmux-0/default,1,0", 1);
    EXPECT_TRUE(korvel::console::in_tmux());
    unsetenv("TMUX");
    EXPECT_FALSE(korvel::console::in_tmux());
}
