// Fuzzes the terminal emulator's output parser: a program's output through the sequence filter
// into libvterm, on a screen of 1 to 8 rows and 1 to 24 columns (the input's first two bytes).
// Checked:
// - output fed in pieces (byte by byte, and at places the input's own hash picks) leaves the
//   same screen, cursor, scroll-back, modes, title, replies and bells as output fed whole;
// - every piece that the filter hands over is whole sequences within its limits: at most 16
//   parameters of at most 65535, at most 15 leader and intermediate bytes, OSC and DCS strings
//   of at most `string_limit` bytes and ended in the piece, no APC, PM or SOS, no C1 control
//   written in UTF-8 in the text, and no more than `write_limit` bytes plus one sequence;
// - the filter hands over the same bytes however its input is split;
// - the cursor stays on the screen.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/fuzz/cuts.hpp"
#include "extensions/termemu/parser.hpp"
#include "extensions/termemu/sequences.hpp"

namespace {

namespace sequences = termemu::sequences;

[[noreturn]] void broken(const char* what, std::string_view bytes) {
    std::fprintf(stderr, "%s; %zu bytes\n", what, bytes.size());
    std::abort();
}

// The longest sequence the filter may hand over: an OSC or DCS string at its limit with its
// introducer and terminator, longer than any CSI within the limits.
constexpr std::size_t longest_sequence = sequences::string_limit + 4;

// Reads what the filter handed over, a piece at a time, and checks each piece.
struct Checker final : sequences::Sink {
    std::string all;
    bool last_c2 = false;  // the text so far ends in 0xC2

    void write(std::string_view piece) override {
        if (piece.empty()) broken("an empty piece", piece);
        if (piece.size() > sequences::write_limit + longest_sequence)
            broken("a piece past the write limit", piece);
        check(piece);
        all += piece;
    }
    bool repeats() override { return true; }

    // libvterm's UTF-8 decoder keeps an unfinished character over controls and sequences.
    void text_byte(unsigned char c, std::string_view piece) {
        if (c < 0x20 || c == 0x7f) return;
        if (last_c2 && c >= 0x80 && c <= 0x9f) broken("a C1 control in UTF-8 handed over", piece);
        last_c2 = c == 0xc2;
    }

    void check(std::string_view piece) {
        std::size_t i = 0;
        auto at = [&](std::size_t k) -> int {
            return k < piece.size() ? static_cast<unsigned char>(piece[k]) : -1;
        };
        while (i < piece.size()) {
            auto c = static_cast<unsigned char>(piece[i]);
            if (c != 0x1b) {
                text_byte(c, piece);
                ++i;
                continue;
            }
            int next = at(i + 1);
            if (next < 0) broken("a piece ends in ESC", piece);
            if (next == '[') {
                std::size_t k = i + 2, leaders = 0, separators = 0, intermediates = 0;
                while (at(k) >= 0x3c && at(k) <= 0x3f) {
                    ++leaders;
                    ++k;
                }
                std::size_t digits = 0;
                std::uint64_t value = 0;
                while (true) {
                    int d = at(k);
                    if (d >= '0' && d <= '9') {
                        if (++digits > 5) broken("a CSI parameter of more than 5 digits", piece);
                        value = value * 10 + static_cast<unsigned>(d - '0');
                        if (value > sequences::value_limit)
                            broken("a CSI parameter past the value limit", piece);
                    } else if (d == ';' || d == ':') {
                        ++separators;
                        digits = 0;
                        value = 0;
                    } else {
                        break;
                    }
                    ++k;
                }
                while (at(k) >= 0x20 && at(k) <= 0x2f) {
                    ++intermediates;
                    ++k;
                }
                int final = at(k);
                if (final < 0x40 || final > 0x7e) broken("a CSI without its final byte", piece);
                if (leaders > sequences::leader_limit) broken("too many CSI leaders", piece);
                if (separators + 1 > sequences::parameter_limit)
                    broken("too many CSI parameters", piece);
                if (intermediates > sequences::intermediate_limit)
                    broken("too many CSI intermediates", piece);
                i = k + 1;
            } else if (next == ']' || next == 'P') {
                std::size_t k = i + 2, length = 0;
                while (true) {
                    int b = at(k);
                    if (b < 0) broken("a string not ended in its piece", piece);
                    if (b == 0x07) {
                        ++k;
                        break;
                    }
                    if (b == 0x1b) {
                        if (at(k + 1) != '\\') broken("an ESC inside a string", piece);
                        k += 2;
                        break;
                    }
                    if (b < 0x20 || b == 0x7f) broken("a control inside a string", piece);
                    ++length;
                    ++k;
                }
                if (length > sequences::string_limit) broken("a string past its limit", piece);
                i = k;
            } else {
                std::size_t k = i + 1, intermediates = 0;
                while (at(k) >= 0x20 && at(k) <= 0x2f) {
                    ++intermediates;
                    ++k;
                }
                int final = at(k);
                if (final < 0x30 || final > 0x7e) broken("an escape without its final byte", piece);
                if (intermediates > sequences::intermediate_limit)
                    broken("too many escape intermediates", piece);
                if (intermediates == 0 && (final == '_' || final == '^' || final == 'X'))
                    broken("an APC, PM or SOS handed over", piece);
                i = k + 1;
            }
        }
    }
};

template <class Feed>
void in_pieces(std::string_view bytes, const std::vector<std::size_t>& cuts, Feed&& feed) {
    std::size_t from = 0;
    for (std::size_t cut : cuts) {
        feed(bytes.substr(from, cut - from));
        from = cut;
    }
    feed(bytes.substr(from));
}

std::string filtered(std::string_view bytes, const std::vector<std::size_t>& cuts) {
    sequences::Filter filter;
    Checker checker;
    in_pieces(bytes, cuts, [&](std::string_view piece) { filter.feed(piece, checker); });
    return checker.all;
}

struct Screen {
    std::string text;
    std::vector<std::string> scrollback;
    int row = 0, column = 0;
    bool cursor_visible = false, alternate = false;
    termemu::input::Modes modes;
    std::string title, replies;
    std::uint64_t bells = 0;

    friend bool operator==(const Screen& a, const Screen& b) {
        return a.text == b.text && a.scrollback == b.scrollback && a.row == b.row &&
               a.column == b.column && a.cursor_visible == b.cursor_visible &&
               a.alternate == b.alternate &&
               a.modes.application_cursor == b.modes.application_cursor &&
               a.modes.bracketed_paste == b.modes.bracketed_paste &&
               a.modes.mouse == b.modes.mouse && a.modes.encoding == b.modes.encoding &&
               a.title == b.title && a.replies == b.replies && a.bells == b.bells;
    }
};

Screen screen(std::uint16_t rows, std::uint16_t columns, std::string_view bytes,
              const std::vector<std::size_t>& cuts) {
    termemu::parser::Parser parser(rows, columns);
    in_pieces(bytes, cuts, [&](std::string_view piece) {
        parser.feed(piece);
        if (parser.cursor_row() < 0 || parser.cursor_row() >= parser.rows() ||
            parser.cursor_column() < 0 || parser.cursor_column() >= parser.columns())
            broken("the cursor off the screen", bytes);
    });
    Screen s;
    s.text = parser.text();
    s.scrollback.assign(parser.scrollback().begin(), parser.scrollback().end());
    s.row = parser.cursor_row();
    s.column = parser.cursor_column();
    s.cursor_visible = parser.cursor_visible();
    s.alternate = parser.alternate_screen();
    s.modes = parser.modes();
    s.title = parser.events().title;
    s.replies = parser.events().replies;
    s.bells = parser.events().bells;
    return s;
}

void show(const char* name, const Screen& s) {
    std::fprintf(stderr, "%s: cursor %d,%d%s%s, %zu scrolled off, bells %llu, title \"%s\"\n", name,
                 s.row, s.column, s.cursor_visible ? "" : " hidden",
                 s.alternate ? ", alternate screen" : "", s.scrollback.size(),
                 static_cast<unsigned long long>(s.bells), s.title.c_str());
    for (const auto& row : s.scrollback)
        std::fprintf(stderr, "scrolled off: %s\n", row.c_str());
    std::fprintf(stderr, "%s\n----\n", s.text.c_str());
}

void compare(const Screen& whole, const Screen& split, const char* what, std::string_view bytes) {
    if (split == whole) return;
    show("whole", whole);
    show("split", split);
    broken(what, bytes);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    auto rows = static_cast<std::uint16_t>(1 + data[0] % 8);
    auto columns = static_cast<std::uint16_t>(1 + data[1] % 24);
    std::string_view bytes(reinterpret_cast<const char*>(data) + 2, size - 2);

    std::vector<std::size_t> each;
    if (bytes.size() <= 2048)
        for (std::size_t i = 1; i < bytes.size(); ++i)
            each.push_back(i);
    auto hashed = fuzz::hashed_cuts(bytes, 24);

    auto whole = filtered(bytes, {});
    if (filtered(bytes, hashed) != whole) broken("the filter's output in pieces differs", bytes);
    if (filtered(bytes, each) != whole) broken("the filter's output byte by byte differs", bytes);

    auto screen_whole = screen(rows, columns, bytes, {});
    compare(screen_whole, screen(rows, columns, bytes, hashed),
            "the screen fed in pieces differs from fed whole", bytes);
    compare(screen_whole, screen(rows, columns, bytes, each),
            "the screen fed byte by byte differs from fed whole", bytes);
    return 0;
}
