/*
 * Builds the span lists that describe a call on screen, along with small formatters for the
 * strings inside them. A title text is normalised and cut by `one_line_form` and `shorten`, split
 * by `title_parts`, and turned into a row by `header`; `call` then appends the details' spans and,
 * through `rows`, the lines below. No function keeps state between calls. `header` escapes
 * controls in what it receives, whereas `call`, `rows` and `joined` pass their spans on as they
 * are.
 */
#include "extensions/common/view.hpp"

#include <iterator>

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/common/src/chars.hpp"
#include "extensions/common/src/style.hpp"

namespace extension_common::view {

namespace {

// A title's one-line form: whitespace runs become one space, control characters vanish
// without separating words, and the walk stops at 121 characters (one past the cut).
std::string one_line_form(std::string_view text) {
    std::string form;
    std::size_t length = 0;
    bool pending = false;
    std::string_view rest = text;
    // Stopping at 121 spares a walk through a huge text, and reaching it is what makes `shorten`
    // cut the form afterwards.
    while (!rest.empty() && length < 121) {
        auto [c, bytes] = chars::decode(rest);
        rest.remove_prefix(bytes);
        if (chars::is_control(c)) continue;
        if (core::text::is_white_space(c)) {
            // Leading whitespace is not remembered, and trailing whitespace never reaches `form`,
            // because a space is written only once another character follows.
            pending = length > 0;
            continue;
        }
        // At 120 characters the space is left out and the next character alone makes 121.
        // `shorten` then keeps only the first 119, so the missing space is never seen.
        if (pending && length <= 119) {
            form += ' ';
            ++length;
        }
        pending = false;
        // A bidirectional control, which would reorder what the terminal shows around it,
        // stands as the visible escape that answer text shows it as.
        std::string plain = chars::encode(c);
        std::string piece = core::text::escape_controls(plain);
        // An escape takes more room than the one character it replaces, so its whole size counts
        // against the limit.
        length += piece == plain ? 1 : piece.size();
        form += piece;
    }
    return form;
}

}  // namespace

Row header(std::optional<char32_t> icon, CallState state, std::string_view text,
           core::Spans spans) {
    Row row;
    row.reserve(3 + spans.size());
    if (state == CallState::Running) {
        row.push_back(core::Span::Spinner{style::colored(core::Color::Blue)});
    } else {
        auto color = state == CallState::Succeeded ? core::Color::Blue : core::Color::Red;
        row.push_back(core::Span::text(chars::encode(icon.value_or(U'→')), style::colored(color)));
    }
    row.push_back(core::Span::text(" "));
    row.push_back(core::Span::text(single_line(text), style::bold()));
    // What a title names (a path, a URL, a pattern) is outside text: a control or bidirectional
    // character in it stands as its visible escape, whoever built the span.
    for (auto& span : spans) {
        if (auto* plain = std::get_if<core::Span::Text>(&span.kind))
            plain->text = core::text::escape_controls(plain->text);
        else if (auto* link = std::get_if<core::Span::Link>(&span.kind))
            link->text = core::text::escape_controls(link->text);
        row.push_back(std::move(span));
    }
    return row;
}

TitleParts title_parts(std::string_view text) {
    std::string form = shorten(one_line_form(text), 120);
    auto space = form.find(' ');
    if (space == std::string::npos) return {std::move(form), {}};
    TitleParts parts{form.substr(0, space), {}};
    // For "ls -la src" the bold text is "ls" and the span is " -la src". The span keeps its
    // leading space, since `header` puts none between the text and the spans that follow.
    if (space + 1 < form.size()) parts.spans.push_back(core::Span::text(form.substr(space)));
    return parts;
}

Row title(std::optional<char32_t> icon, CallState state, std::string_view text) {
    auto parts = title_parts(text);
    return header(icon, state, parts.text, std::move(parts.spans));
}

core::Spans call(Row header, const Details& details) {
    core::Spans spans = std::move(header);
    if (!details.spans.empty()) {
        spans.push_back(core::Span::text(" · ", style::dim()));
        spans.insert(spans.end(), details.spans.begin(), details.spans.end());
    }
    // `below` holds copies, so moving out of it leaves the caller's `details` intact.
    auto below = rows(details.rows);
    spans.insert(spans.end(), std::make_move_iterator(below.begin()),
                 std::make_move_iterator(below.end()));
    return spans;
}

core::Spans rows(const std::vector<Row>& rows) {
    core::Spans spans;
    for (const auto& row : rows) {
        spans.push_back(core::Span::text("\n"));
        spans.insert(spans.end(), row.begin(), row.end());
    }
    return spans;
}

Row joined(std::vector<core::Spans> parts) {
    Row row;
    for (auto& part : parts) {
        // Skipping empty parts before the separator is added keeps it from appearing twice in a
        // row or at either end.
        if (part.empty()) continue;
        if (!row.empty()) row.push_back(core::Span::text(" · ", style::dim()));
        row.insert(row.end(), std::make_move_iterator(part.begin()),
                   std::make_move_iterator(part.end()));
    }
    return row;
}

std::string single_line(std::string_view text) {
    std::string joined;
    bool pending = false;
    chars::each(text, [&](char32_t c) {
        // Whitespace is tested before controls are removed, so that a line feed separates two
        // words instead of vanishing between them.
        if (core::text::is_white_space(c)) {
            pending = !joined.empty();
            return;
        }
        if (pending) joined += ' ';
        pending = false;
        chars::append(joined, c);
    });
    return core::text::escape_controls(chars::without_controls(joined));
}

std::string shorten(std::string_view text, std::size_t n) {
    std::string out;
    std::size_t taken = 0;
    std::size_t last = 0;  // where the last character taken begins in `out`
    std::string_view rest = text;
    while (!rest.empty() && taken < n) {
        auto [c, bytes] = chars::decode(rest);
        rest.remove_prefix(bytes);
        last = out.size();
        chars::append(out, c);
        ++taken;
    }
    // With `n` = 3, "abc" is returned whole, while "abcd" leaves a rest after three characters:
    // `last` is then 2, the "c" is dropped and the result is "ab…".
    if (rest.empty()) return out;
    if (taken > 0) out.resize(last);
    return out + "…";
}

std::string text(const core::Spans& spans) {
    std::string out;
    for (const auto& span : spans) {
        if (auto* t = std::get_if<core::Span::Text>(&span.kind)) out += t->text;
        if (auto* l = std::get_if<core::Span::Link>(&span.kind)) out += l->text;
        if (auto* c = std::get_if<core::Span::Code>(&span.kind)) out += c->text;
    }
    return out;
}

std::string count(std::uint64_t n, std::string_view singular, std::string_view plural) {
    return fmt::format("{} {}", n, n == 1 ? singular : plural);
}

core::Span label(std::string_view text, core::Color color) {
    core::Style style;
    style.bold = true;
    style.reverse = true;
    style.color = color;
    return core::Span::text(fmt::format(" {} ", text), style);
}

std::string size(std::uint64_t bytes) {
    if (bytes < 1024) return fmt::format("{} B", bytes);
    static constexpr const char* units[] = {"KB", "MB", "GB", "TB"};
    double value = static_cast<double>(bytes) / 1024;
    std::size_t unit = 0;
    // 5,242,880 bytes start as 5120 KB and are divided once more to give "5.0 MB". The bound on
    // `unit` stops at the last entry, so larger sizes stay in TB.
    while (value >= 1024 && unit + 1 < std::size(units)) {
        value /= 1024;
        ++unit;
    }
    // fmt rounds the exact value of the double to the nearest, ties to even.
    if (value < 10) return fmt::format("{:.1f} {}", value, units[unit]);
    return fmt::format("{:.0f} {}", value, units[unit]);
}

}  // namespace extension_common::view
