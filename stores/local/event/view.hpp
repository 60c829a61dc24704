#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

#include "core/json/read.hpp"
#include "core/result.hpp"
#include "core/span.hpp"

// The JSON form of a view: an array of span objects tagged by "type".
namespace local::event::view {

enum class StoredColor { Red, Green, Yellow, Blue, Magenta, Cyan, White, Gray };

struct StoredStyle {
    std::optional<StoredColor> color;
    std::optional<StoredColor> background;
    bool bold = false;
    bool dim = false;
    bool italic = false;
    bool underline = false;
    bool strikethrough = false;
    bool reverse = false;
};

// Times are stored times: nanoseconds from the Unix epoch.
struct StoredSpan {
    struct Text {
        std::string text;
        StoredStyle style;
    };
    struct Spinner {
        StoredStyle style;
    };
    struct Link {
        std::string text;
        std::string url;
        StoredStyle style;
    };
    struct Elapsed {
        std::int64_t since = 0;
        std::optional<std::int64_t> until;
        StoredStyle style;
    };
    struct Code {
        std::string language;
        std::string text;
        StoredStyle style;
    };
    using Kind = std::variant<Text, Spinner, Link, Elapsed, Code>;
    Kind kind;

    StoredSpan() = default;
    template <core::json::AlternativeOf<Kind> T>
    StoredSpan(T&& kind) : kind(std::forward<T>(kind)) {}
};

StoredSpan from(const core::Span& span);
core::Span from(StoredSpan span);

// The compact text of a view; writing spans cannot fail.
std::string encode(const core::Spans& spans);
// The spans of a text that is one JSON array of span objects. A span whose type names no kind
// becomes an empty text span; every other fault fails the whole view with the reader's message.
core::Result<core::Spans> decode(std::string_view text);

}  // namespace local::event::view
