/*
 * Lays out Markdown line by line. `line` peels off quote and list markers and updates the
 * containers, `leaf` decides which block the remaining text belongs to, and `emit` puts the
 * container prefix before each finished row and queues it for `take`. A block that starts closes
 * the open one first and then calls `begin`, which adds the separator row, so rows leave in source
 * order. A line that could be a table header waits in `pending_` until the next line settles it,
 * and `finish` flushes what is still open.
 */
#include "tui/src/markdown/block/document.hpp"

#include <algorithm>
#include <utility>

#include "core/text.hpp"
#include "tui/src/markdown/inline/inline.hpp"
#include "tui/src/text.hpp"

namespace tui::markdown::block {

namespace {

constexpr std::uint8_t heading_colour = 75;
constexpr std::uint8_t code_colour = 180;
constexpr std::uint8_t rule_colour = 240;

// Tabs to the next multiple of 4 columns, counted in characters.
std::string expand_tabs(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t column = 0;
    for (char c : text) {
        if (c == '\t') {
            std::size_t n = 4 - column % 4;
            out.append(n, ' ');
            column += n;
            continue;
        }
        out += c;
        // UTF-8 continuation bytes take no column, so "é" and a tab give three spaces, not two.
        if ((static_cast<unsigned char>(c) & 0xC0) != 0x80) ++column;
    }
    return out;
}

style::Style heading_style(int level) {
    if (level == 1) return {.bold = true, .underline = true, .colour = heading_colour};
    if (level == 2) return {.bold = true, .colour = heading_colour};
    return {.bold = true};
}

}  // namespace

Document::Document(std::size_t width, style::Style style, bool hard_breaks)
    : width_(std::max<std::size_t>(width, 1)), style_(style), hard_breaks_(hard_breaks) {}

std::vector<std::string> Document::take() {
    std::vector<std::string> rows;
    rows.swap(out_);
    return rows;
}

// At least 1 even when the prefix fills the row, so that wrapping and tables have a column to work
// with.
std::size_t Document::content_width() const {
    auto prefix = containers_.width();
    return width_ > prefix ? width_ - prefix : 1;
}

// False while the innermost item's marker is unshown: its first block then shares the marker's row
// instead of leaving a blank row before it.
bool Document::separated() const {
    const auto& items = containers_.items();
    return items.empty() || items.back().started;
}

// Each call draws one row and marks the open items as shown, even if their markers are cut away.
// With a width of 10, a prefix of 12 and content of 1, the prefix is cut to 9.
void Document::emit(const layout::Spans& spans) {
    // Quotes and items nested deeper than a narrow row can show lose their innermost bars and
    // indents, so that the row keeps its width and its content.
    auto row = containers_.prefix();
    auto content = layout::width(spans);
    if (layout::width(row) + content > width_)
        row = layout::cut(std::move(row), width_ > content ? width_ - content : 0);
    for (const auto& span : spans)
        layout::push(row, span.text, span.style);
    std::string encoded;
    layout::encode_into(encoded, layout::styled(std::move(row), style_));
    out_.push_back(std::move(encoded));
}

void Document::emit_rows(std::vector<layout::Spans> rows) {
    for (const auto& row : rows)
        emit(row);
}

// An item without content, such as a lone "-", has had no row to carry its marker, so an empty one
// is drawn. Call it before items are closed.
void Document::show_empty_item() {
    const auto& items = containers_.items();
    if (!items.empty() && !items.back().started) emit({});
}

// The open block and an unshown marker need the old prefix, so both are drawn before the depth
// changes and the items are dropped.
void Document::change_quotes(std::size_t depth) {
    close_leaf();
    show_empty_item();
    containers_.set_quote(depth);
}

// The separator goes straight to `out_`, since `emit` would use up the marker of a new item. Its
// bars are those shared by the previous block and this one, so a quote that just ended or began
// does not reach into the gap.
void Document::begin(bool separate) {
    if (separate && started_)
        out_.push_back(layout::encode(
            layout::styled(layout::cut(containers_.blank(last_quotes_), width_), style_)));
    blank_ = false;
    started_ = true;
    in_item_ = !containers_.items().empty();
    last_quotes_ = containers_.quotes();
}

void Document::line(std::string_view raw) {
    // Text from the model never reaches the terminal raw: only our own SGR sequences leave here.
    auto expanded = core::text::escape_controls(expand_tabs(raw));
    std::string_view text = expanded;

    // Inside a fence only the open quotes' marks are removed, so a further ">" stays part of the
    // code. A line with fewer marks ends the fence and is then read as ordinary text.
    if (auto* fence = std::get_if<Leaf::Fence>(&leaf_.value)) {
        auto quoted = syntax::quote(text, containers_.quotes());
        if (quoted.count < containers_.quotes()) {
            close_leaf();
        } else {
            auto rest = quoted.rest;
            rest.remove_prefix(std::min(fence->indent, syntax::leading_spaces(rest)));
            auto closing = core::text::trim_end(
                rest.substr(std::min<std::size_t>(3, syntax::leading_spaces(rest))));
            // The closing run must be at least as long as the opening one: after "````", a line of
            // "```" is still code.
            if (closing.size() >= fence->length &&
                closing.find_first_not_of(fence->marker) == std::string_view::npos) {
                leaf_.value = Leaf::None{};
                return;
            }
            code(rest);
            return;
        }
    }

    auto quoted = syntax::quote(text);
    auto t = quoted.count;
    auto rest = quoted.rest;

    // Items stay open across a blank line, because an indented line after it may continue them;
    // `blank_` remembers the gap for the next block.
    if (core::text::is_blank(rest)) {
        if (t != containers_.quotes()) change_quotes(t);
        close_leaf();
        blank_ = true;
        return;
    }

    // A paragraph goes on without its quote marks: "b" after "> a" stays in the quote, while "# b"
    // leaves it.
    bool open_paragraph = std::holds_alternative<Leaf::Paragraph>(leaf_.value) || pending_;
    if (open_paragraph && t < containers_.quotes()) {
        if (starts_block(rest)) change_quotes(t);
    } else if (t != containers_.quotes()) {
        change_quotes(t);
    }

    auto n = syntax::leading_spaces(rest);
    auto body = rest.substr(n);

    // Tested before the list marker, since "- - -" would otherwise open an item.
    if (!syntax::thematic_break(body)) {
        if (auto marker = syntax::list_marker(body)) {
            close_leaf();
            show_empty_item();
            containers_.open(n, *marker);
            // `in_item_` still describes the previous block here. Items that follow each other
            // directly get no blank row between them; a blank source line, or a previous block
            // outside a list, gives one.
            begin(blank_ || !in_item_);
            if (!core::text::is_blank(marker->content)) leaf(marker->content);
            return;
        }
    }

    if (!containers_.items().empty()) {
        auto c = containers_.content();
        // After "- a", an unindented "b" continues the paragraph; after a blank line the same "b"
        // closes the item.
        bool lazy = (std::holds_alternative<Leaf::Paragraph>(leaf_.value) || pending_) && !blank_;
        if (n < c && (!lazy || starts_block(rest))) {
            close_leaf();
            show_empty_item();
            containers_.close_right_of(n);
        }
    }

    // Only the item's own indentation is removed: in an item with its content at column 2, four
    // leading spaces leave two.
    rest.remove_prefix(std::min(containers_.content(), n));
    leaf(rest);
}

void Document::leaf(std::string_view text) {
    if (auto* table = std::get_if<Leaf::Table>(&leaf_.value)) {
        if (auto cells = syntax::table_row(text)) {
            table->push(*cells);
            return;
        }
        close_leaf();
    }

    // "a | b" followed by "--- | :-:" opens a table. If the second line has another number of
    // cells or one that is no delimiter, the held line becomes a paragraph and the current line is
    // examined below as usual.
    if (pending_) {
        auto candidate = std::move(*pending_);
        pending_.reset();
        auto header = syntax::table_row(candidate);
        if (auto cells = syntax::table_row(text);
            cells && header && cells->size() == header->size()) {
            std::vector<syntax::Alignment> alignments;
            for (const auto& cell : *cells) {
                auto alignment = syntax::delimiter(cell);
                if (!alignment) break;
                alignments.push_back(*alignment);
            }
            if (alignments.size() == cells->size()) {
                begin(separated());
                leaf_.value = table::Table(*header, std::move(alignments));
                return;
            }
        }
        paragraph(candidate);
    }

    if (auto fence = syntax::fence(text)) {
        close_leaf();
        begin(separated());
        // `line` gives code lines with the item's indentation still on them, so it is added here:
        // content at column 2 and a fence indented by 1 allow 3 spaces to be removed.
        auto indent = containers_.content() + syntax::leading_spaces(text);
        // The language's label is cut to the row.
        if (!fence->language.empty())
            emit({layout::Span{std::string(text::truncate(fence->language, content_width())),
                               {.dim = true}}});
        leaf_.value = Leaf::Fence{std::move(fence->language), fence->length, fence->marker, indent};
        return;
    }

    if (auto heading = syntax::heading(text)) {
        close_leaf();
        begin(separated());
        auto spans =
            layout::styled(inlines::parse(heading->content), heading_style(heading->level));
        emit_rows(layout::wrap(spans, content_width()));
        return;
    }

    if (syntax::thematic_break(text)) {
        close_leaf();
        begin(separated());
        std::string rule;
        for (std::size_t i = 0; i < content_width(); ++i)
            rule += "─";
        emit({layout::Span{std::move(rule), style::Style::coloured(rule_colour)}});
        return;
    }

    // A line inside an open paragraph cannot start a table, so it need not wait.
    if (!std::holds_alternative<Leaf::Paragraph>(leaf_.value) && syntax::table_row(text)) {
        pending_ = std::string(core::text::trim(text));
        return;
    }

    paragraph(text);
}

void Document::paragraph(std::string_view text) {
    text = core::text::trim_start(text);
    bool hard = false;
    // A final backslash or two or more final spaces force a line break; a single final space is
    // just dropped.
    if (!text.empty() && text.back() == '\\') {
        text.remove_suffix(1);
        hard = true;
    } else {
        std::size_t spaces = 0;
        while (spaces < text.size() && text[text.size() - 1 - spaces] == ' ')
            ++spaces;
        text.remove_suffix(spaces);
        hard = spaces >= 2;
    }

    if (!std::holds_alternative<Leaf::Paragraph>(leaf_.value)) {
        begin(separated());
        leaf_.value = Leaf::Paragraph{layout::Wrapper(content_width())};
    }
    auto& wrapper = std::get<Leaf::Paragraph>(leaf_.value).wrapper;
    wrapper.push(inlines::parse(text));
    if (hard || hard_breaks_)
        wrapper.hard_break();
    else
        wrapper.soft_break();
    // Rows that later text can no longer change leave at once; `close_leaf` gets the rest.
    if (wrapper.has_rows()) emit_rows(wrapper.take());
}

void Document::code(std::string_view text) {
    auto colour = style::Style::coloured(code_colour);
    if (text.empty()) {
        emit({});
        return;
    }
    // Code is indented by two columns where a wide character still fits beside them.
    std::size_t w = content_width();
    // At a content width of 10 the limit is 8, so 20 ASCII characters make rows of 8, 8 and 4.
    // From width 4 on, the limit is at least 2, enough for a wide character.
    std::size_t indent = w >= 4 ? 2 : 0;
    std::size_t limit = w - indent;
    std::size_t start = 0, used = 0, i = 0;
    auto piece = [&](std::size_t end) {
        std::string row(indent, ' ');
        row.append(text.substr(start, end - start));
        emit({layout::Span{std::move(row), colour}});
    };
    while (i < text.size()) {
        auto c = text::decode(text, i);
        auto cw = static_cast<std::size_t>(text::char_width(c.code));
        // The test for `used` avoids an empty row before a character that is wider than the limit
        // itself.
        if (used > 0 && used + cw > limit) {
            piece(i);
            start = i;
            used = 0;
        }
        used += cw;
        i += c.length;
    }
    piece(text.size());
}

void Document::close_leaf() {
    // A held table header has found no delimiter line, so it becomes a paragraph, which is then
    // closed like any other.
    if (pending_) {
        auto candidate = std::move(*pending_);
        pending_.reset();
        paragraph(candidate);
    }
    auto leaf = std::exchange(leaf_.value, Leaf::None{});
    if (auto* paragraph = std::get_if<Leaf::Paragraph>(&leaf)) {
        paragraph->wrapper.finish();
        emit_rows(paragraph->wrapper.take());
    } else if (auto* table = std::get_if<Leaf::Table>(&leaf)) {
        emit_rows(table->render(content_width()));
    }
}

void Document::finish() {
    close_leaf();
    show_empty_item();
}

// Only an open paragraph keeps a width of its own. Tables and code ask for the width when they are
// drawn, and rows already queued keep their layout.
void Document::set_width(std::size_t width) {
    width_ = std::max<std::size_t>(width, 1);
    if (auto* paragraph = std::get_if<Leaf::Paragraph>(&leaf_.value))
        paragraph->wrapper.set_width(content_width());
}

}  // namespace tui::markdown::block
