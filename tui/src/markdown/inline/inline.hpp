#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/src/markdown/layout.hpp"

// Inline Markdown of one line: code spans, emphasis, strikethrough, links, images and
// autolinks, and backslash escapes. (`inline` is a keyword, hence the plural.)
namespace tui::markdown::inlines {

struct Kind {
    struct Text {
        std::string text;
    };
    // A run of '*', '_' or '~'.
    struct Delimiter {
        bool open = false;
        bool close = false;
        char marker = '*';
        std::size_t length = 0;
        // Characters of the run not yet used by a match.
        std::size_t remaining = 0;
    };
    // Ready-made spans of a code span, link or autolink.
    struct Spans {
        layout::Spans spans;
    };
    std::variant<Text, Delimiter, Spans> value;
};

struct Token {
    Kind kind;
    style::Style style;
};

// The spans of one line.
layout::Spans parse(std::string_view text);

// Neither alphanumeric nor white space (Unicode properties).
bool is_punctuation(char32_t c);

}  // namespace tui::markdown::inlines

namespace tui::markdown {

// The text with a backslash before every ASCII punctuation character.
std::string escape(std::string_view text);

}  // namespace tui::markdown
