// Fuzzes the streaming Markdown renderer: a model's answer as it arrives, in pieces the input's
// own hash picks (and byte by byte), at a width of 1 to 80 columns (the input's first byte),
// with or without hard breaks and a base style (its second). Checked:
// - the rows of the answer in pieces, joined, are the rows of the answer whole: a row once
//   given is final;
// - `preview` after part of the answer gives what finishing there would give;
// - no row holds a control character, DEL, a C1 control or a bidirectional formatting
//   character, except the renderer's own SGR sequences (ESC "[" digits and ";" then "m"), nor
//   text that is not UTF-8;
// - no row is wider than the width (but a wide character at a width of 1, and the tables that
//   do not fit: see `narrow_table`).

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/fuzz/cuts.hpp"
#include "tui/src/markdown/renderer.hpp"
#include "tui/src/text.hpp"

namespace {

namespace markdown = tui::markdown;

[[noreturn]] void broken(const char* what, std::string_view row) {
    std::fprintf(stderr, "%s; the row: %.*s\n", what, static_cast<int>(row.size()), row.data());
    std::abort();
}

struct Options {
    std::size_t width;
    markdown::style::Style style;
    bool hard_breaks;
};

markdown::AnsiRenderer renderer(const Options& options) {
    return markdown::AnsiRenderer(options.width, options.style, options.hard_breaks);
}

std::string whole(const Options& options, std::string_view text) {
    auto r = renderer(options);
    std::string out = r.push(text);
    out += r.finish();
    return out;
}

std::string in_pieces(const Options& options, std::string_view text,
                      const std::vector<std::size_t>& cuts) {
    auto r = renderer(options);
    std::string out;
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        out += r.push(text.substr(from, cut - from));
        from = cut;
    }
    out += r.push(text.substr(from));
    out += r.finish();
    return out;
}

// Decodes one UTF-8 character strictly; 0 when the bytes are not one.
std::size_t utf8_at(std::string_view s, std::size_t i, char32_t& c) {
    auto b = [&](std::size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char lead = b(i);
    std::size_t length = lead < 0x80                    ? 1
                         : lead >= 0xc2 && lead <= 0xdf ? 2
                         : lead >= 0xe0 && lead <= 0xef ? 3
                         : lead >= 0xf0 && lead <= 0xf4 ? 4
                                                        : 0;
    if (length == 0 || i + length > s.size()) return 0;
    c = length == 1 ? lead : lead & (0x7f >> length);
    for (std::size_t k = 1; k < length; ++k) {
        if ((b(i + k) & 0xc0) != 0x80) return 0;
        c = (c << 6) | (b(i + k) & 0x3f);
    }
    static constexpr char32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
    if (c < least[length] || c > 0x10ffff || (c >= 0xd800 && c <= 0xdfff)) return 0;
    return length;
}

bool unsafe(char32_t c) {
    return c < 0x20 || (c >= 0x7f && c <= 0x9f) || c == 0x061c || c == 0x200e || c == 0x200f ||
           (c >= 0x202a && c <= 0x202e) || (c >= 0x2066 && c <= 0x2069);
}

// Whether some table of the output has every column at its least width, 1 or 2 for a wide
// character (3 or 4 dashes a column in its top border): such a table may be wider than the
// width, as the renderer says.
bool narrow_table(std::string_view out) {
    constexpr std::string_view top = "┌", dash = "─", joint = "┬", end = "┐";
    for (auto at = out.find(top); at != std::string_view::npos; at = out.find(top, at + 1)) {
        std::size_t dashes = 0;
        bool narrow = true;
        for (std::size_t i = at + top.size(); i < out.size();) {
            auto rest = out.substr(i);
            if (rest.starts_with(dash)) {
                ++dashes;
                i += dash.size();
                continue;
            }
            narrow = narrow && (dashes == 3 || dashes == 4);
            dashes = 0;
            if (rest.starts_with(joint)) {
                i += joint.size();
                continue;
            }
            if (!rest.starts_with(end)) narrow = false;
            break;
        }
        if (narrow) return true;
    }
    return false;
}

// The rows of a table: its borders, and its cells between them.
bool table_row(std::string_view shown) {
    for (std::string_view box : {"┌", "├", "└", "│"})
        if (shown.find(box) != std::string_view::npos) return true;
    return false;
}

void check_rows(std::string_view out, std::size_t width) {
    // The rows of quotes beside such a table are told apart from its own by their bars no
    // further.
    bool tables = narrow_table(out);
    if (!out.empty() && out.back() != '\n') broken("output that does not end a row", out);
    std::size_t start = 0;
    while (start < out.size()) {
        auto end = out.find('\n', start);
        auto row = out.substr(start, end - start);
        start = end + 1;
        std::string shown;  // without the SGR sequences
        for (std::size_t i = 0; i < row.size();) {
            if (row[i] == '\x1b') {
                std::size_t k = i + 1;
                if (k >= row.size() || row[k] != '[') broken("an ESC that is no SGR", row);
                ++k;
                while (k < row.size() && ((row[k] >= '0' && row[k] <= '9') || row[k] == ';'))
                    ++k;
                if (k >= row.size() || row[k] != 'm') broken("an ESC that is no SGR", row);
                i = k + 1;
                continue;
            }
            char32_t c = 0;
            auto length = utf8_at(row, i, c);
            if (length == 0) broken("a row that is not UTF-8", row);
            if (unsafe(c)) broken("a raw control character in a row", row);
            shown.append(row.substr(i, length));
            i += length;
        }
        // A wide character cannot be cut: at a width of 1 it takes 2 columns.
        if (!(tables && table_row(shown)) &&
            tui::text::width(shown) > std::max<std::size_t>(width, 2))
            broken("a row wider than the width", row);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    Options options{
        .width = 1 + data[0] % 80u,
        .style = {},
        .hard_breaks = (data[1] & 1) != 0,
    };
    if (data[1] & 2) options.style.dim = true;
    if (data[1] & 4) options.style.colour = static_cast<std::uint8_t>(data[1]);
    std::string_view text(reinterpret_cast<const char*>(data) + 2, size - 2);

    auto all = whole(options, text);
    check_rows(all, options.width);
    auto cuts = fuzz::hashed_cuts(text);
    if (in_pieces(options, text, cuts) != all) broken("the answer in pieces renders otherwise", "");
    if (text.size() <= 1024) {
        std::vector<std::size_t> each;
        for (std::size_t i = 1; i < text.size(); ++i)
            each.push_back(i);
        if (in_pieces(options, text, each) != all)
            broken("the answer byte by byte renders otherwise", "");
    }
    // A preview halfway shows what finishing there shows.
    auto half = text.size() / 2;
    auto r = renderer(options);
    auto given = r.push(text.substr(0, half));
    if (given + r.preview() != whole(options, text.substr(0, half)))
        broken("a preview differs from finishing there", "");
    if (given + r.finish() != whole(options, text.substr(0, half)))
        broken("finishing after a push differs", "");
    return 0;
}
