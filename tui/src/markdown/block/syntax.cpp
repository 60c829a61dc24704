/*
 * Recognises the block markers at the start of a single line: quotes, rules, fences, headings,
 * list items and table rows. The functions keep no state and answer none or false when the line
 * does not fit, so the caller decides the order in which they are tried. Indentation is counted in
 * spaces alone, which requires tabs to be expanded beforehand. The rest of a quote and the content
 * of a list item are views into the line, which must outlive them.
 */
#include "tui/src/markdown/block/syntax.hpp"

#include "core/text.hpp"
#include "tui/src/text.hpp"

namespace tui::markdown::block::syntax {

namespace {

// The line without at most 3 leading spaces, or none when it has 4 or more.
std::optional<std::string_view> indented(std::string_view line) {
    auto n = leading_spaces(line);
    if (n > 3) return std::nullopt;
    return line.substr(n);
}

bool is_digit(char c) {
    return c >= '0' && c <= '9';
}

}  // namespace

std::size_t leading_spaces(std::string_view line) {
    std::size_t n = 0;
    while (n < line.size() && line[n] == ' ')
        ++n;
    return n;
}

// "> > a" gives a count of 2 and "a". One space after each ">" belongs to the mark; further spaces
// stay, as they may indent a list or code. `max` stops the count early, leaving later marks in the
// text.
Quote quote(std::string_view line, std::size_t max) {
    Quote out{0, line};
    while (out.count < max) {
        auto rest = indented(out.rest);
        if (!rest || rest->empty() || rest->front() != '>') break;
        rest->remove_prefix(1);
        if (!rest->empty() && rest->front() == ' ') rest->remove_prefix(1);
        out.rest = *rest;
        ++out.count;
    }
    return out;
}

// "* * *" counts three marks and is a rule; "- -" has too few, and "*-*" mixes characters.
bool thematic_break(std::string_view line) {
    auto rest = indented(line);
    if (!rest) return false;
    auto body = core::text::trim_end(*rest);
    if (body.empty() || (body[0] != '*' && body[0] != '-' && body[0] != '_')) return false;
    std::size_t count = 0;
    for (char c : body) {
        if (c == body[0])
            ++count;
        else if (c != ' ')
            return false;
    }
    return count >= 3;
}

std::optional<Fence> fence(std::string_view line) {
    auto rest = indented(line);
    if (!rest || rest->empty() || (rest->front() != '`' && rest->front() != '~'))
        return std::nullopt;
    char marker = rest->front();
    std::size_t length = 0;
    while (length < rest->size() && (*rest)[length] == marker)
        ++length;
    if (length < 3) return std::nullopt;
    auto info = core::text::trim(rest->substr(length));
    // "```a```" on one line is inline code, not an opening fence; after tildes a backtick is
    // allowed.
    if (marker == '`' && info.find('`') != std::string_view::npos) return std::nullopt;
    std::size_t word = 0;
    while (word < info.size()) {
        // Decoded by character because white space may take several bytes; "cpp title" gives
        // "cpp".
        auto c = text::decode(info, word);
        if (core::text::is_white_space(c.code)) break;
        word += c.length;
    }
    return Fence{std::string(info.substr(0, word)), length, marker};
}

std::optional<Heading> heading(std::string_view line) {
    auto rest = indented(line);
    if (!rest) return std::nullopt;
    std::size_t level = 0;
    while (level < rest->size() && (*rest)[level] == '#')
        ++level;
    if (level < 1 || level > 6) return std::nullopt;
    if (level < rest->size() && (*rest)[level] != ' ') return std::nullopt;
    auto content = core::text::trim(rest->substr(level));
    // This also catches empty content, on which `back` below must not be called.
    if (content.find_first_not_of('#') == std::string_view::npos) {
        content = {};
    } else if (content.back() == '#') {
        std::size_t start = content.find_last_not_of('#');
        // Closing marks count only after a space: "## a ##" gives "a", while "# a#" keeps "a#".
        if (content[start] == ' ') content = core::text::trim_end(content.substr(0, start));
    }
    return Heading{static_cast<int>(level), content};
}

std::optional<ListMarker> list_marker(std::string_view line) {
    ListMarker out;
    std::size_t length = 0;
    if (!line.empty() && (line[0] == '*' || line[0] == '+' || line[0] == '-')) {
        length = 1;
    } else {
        // A tenth digit is read just to reject the number, so what is accepted has at most nine
        // digits and cannot overflow.
        while (length < line.size() && length < 10 && is_digit(line[length]))
            ++length;
        if (length < 1 || length > 9 || length >= line.size() ||
            (line[length] != '.' && line[length] != ')'))
            return std::nullopt;
        std::uint64_t number = 0;
        for (std::size_t i = 0; i < length; ++i)
            number = number * 10 + static_cast<std::uint64_t>(line[i] - '0');
        out.number = number;
        ++length;
    }
    if (length < line.size() && line[length] != ' ') return std::nullopt;
    auto after = line.substr(length);
    auto spaces = leading_spaces(after);
    // With five or more spaces, just one belongs to the marker and the rest is content. "-   a"
    // has an offset of 4, but "-" with six spaces has an offset of 2 and keeps five.
    if (core::text::is_blank(after) || spaces >= 5) {
        out.offset = length + 1;
        out.content = after.empty() ? after : after.substr(1);
    } else {
        out.offset = length + spaces;
        out.content = after.substr(spaces);
    }
    auto content = out.content;
    // The space after the box is required, so a link such as "[x](y)" is no task. Removing the box
    // leaves `offset` alone, as continuation lines align with the box.
    if (content.starts_with("[ ] ")) {
        out.task = TaskBox::Open;
    } else if (content.starts_with("[x] ") || content.starts_with("[X] ")) {
        out.task = TaskBox::Done;
    }
    if (out.task != TaskBox::None) out.content.remove_prefix(4);
    return out;
}

std::optional<std::vector<std::string>> table_row(std::string_view line) {
    auto row = core::text::trim(line);
    if (row.find('|') == std::string_view::npos) return std::nullopt;
    if (row.front() == '|') row.remove_prefix(1);
    // A final "\|" is a literal bar in the last cell, so it is not taken for the row's border.
    if (!row.empty() && row.back() == '|' && !(row.size() >= 2 && row[row.size() - 2] == '\\'))
        row.remove_suffix(1);
    std::vector<std::string> cells;
    std::string cell;
    auto end_cell = [&] {
        cells.emplace_back(core::text::trim(cell));
        cell.clear();
    };
    for (std::size_t i = 0; i < row.size(); ++i) {
        char c = row[i];
        if (c == '\\' && i + 1 < row.size()) {
            // "| a | b \| c |" gives the cells "a" and "b | c". Other escapes keep their backslash
            // for the inline parser, and taking both characters together lets a bar after "\\\\"
            // still end the cell.
            if (row[i + 1] != '|') cell += '\\';
            cell += row[++i];
        } else if (c == '|') {
            end_cell();
        } else {
            cell += c;
        }
    }
    end_cell();
    return cells;
}

// ":-:" is centred, "--:" right and "---" left; a colon between dashes, or a cell without a dash,
// gives none.
std::optional<Alignment> delimiter(std::string_view cell) {
    auto first = cell.find_first_not_of(':');
    if (first == std::string_view::npos) return std::nullopt;
    auto last = cell.find_last_not_of(':');
    auto dashes = cell.substr(first, last - first + 1);
    if (dashes.find_first_not_of('-') != std::string_view::npos) return std::nullopt;
    bool left = first > 0, right = last + 1 < cell.size();
    if (left && right) return Alignment::Center;
    if (right) return Alignment::Right;
    return Alignment::Left;
}

}  // namespace tui::markdown::block::syntax

namespace tui::markdown::block {

// Indentation is dropped first, so even a deeply indented marker ends a continued paragraph. Table
// rows are not tested: "a | b" goes on with the paragraph.
bool starts_block(std::string_view line) {
    auto body = core::text::trim_start(line);
    return syntax::fence(body) || syntax::heading(body) || syntax::thematic_break(body) ||
           syntax::list_marker(body);
}

}  // namespace tui::markdown::block
