/*
 * Keeps the text of an xterm screen by running a program's output through libvterm. Parser::feed()
 * passes bytes to the sequence filter, which hands pieces to Input; Input shows them to the
 * ModeTracker and then to libvterm. libvterm calls back into Callbacks, which change the main or
 * alternate Grid, the scroll-back and the pending events. The reading methods take text from the
 * active grid and the cursor from libvterm itself. Characters made of several code points are
 * stored once in a cluster table, and cells hold their codes.
 */
#include "extensions/termemu/parser.hpp"

#include <fmt/format.h>
#include <unicode/utf8.h>
#include <vterm.h>

#include <algorithm>
#include <array>
#include <charconv>
#include <utility>

namespace termemu::parser {
namespace {

// The macro does no checks, so `c` must be a valid code point; that is why callers put U+FFFD in
// place of bad input first.
void append_utf8(std::string& out, char32_t c) {
    std::array<std::uint8_t, U8_MAX_LENGTH> buffer{};
    int length = 0;
    U8_APPEND_UNSAFE(buffer.data(), length, static_cast<UChar32>(c));
    out.append(reinterpret_cast<const char*>(buffer.data()), static_cast<std::size_t>(length));
}

std::string trimmed_right(std::string text) {
    // For a text of spaces alone the search gives npos, and npos + 1 wraps to 0, so the whole text
    // is erased.
    text.erase(text.find_last_not_of(' ') + 1);
    return text;
}

// Invalid bytes become U+FFFD.
std::string lossy_utf8(std::string_view bytes) {
    std::string out;
    auto data = reinterpret_cast<const std::uint8_t*>(bytes.data());
    auto length = static_cast<std::int32_t>(bytes.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        // Moves `i` on by at least one byte even when the input is malformed, so the loop ends.
        U8_NEXT(data, i, length, c);
        append_utf8(out, c < 0 ? U'\uFFFD' : static_cast<char32_t>(c));
    }
    return out;
}

// The answer libvterm gives to a secondary device attributes query; Callbacks::output() replaces
// it with the one below. The comparison is of the whole reply, so this text must match libvterm's
// byte for byte.
constexpr std::string_view own_secondary_attributes = "\x1b[>0;100;0c";
constexpr std::string_view secondary_attributes = "\x1b[>0;276;0c";

}  // namespace

// ---------------------------------------------------------------------------------------------
// ModeTracker

void ModeTracker::feed(std::string_view bytes) {
    // The stage and the collected parameters are members, so a sequence may begin in one call and
    // end in a later one. Only CSI sequences and RIS matter here; other bytes are skipped in
    // Ground.
    for (char c : bytes) {
        switch (stage_) {
            case Stage::Ground:
                if (c == '\x1b') stage_ = Stage::Escape;
                break;
            case Stage::Escape:
                if (c == '[') {
                    stage_ = Stage::Csi;
                    sequence_.clear();
                } else {
                    if (c == 'c') modes_ = {};  // RIS
                    // A second ESC starts a new escape. After other bytes the rest is read as
                    // plain text, which changes no modes: in ESC ( B, the "(" leads back to Ground
                    // and the "B" is skipped.
                    stage_ = c == '\x1b' ? Stage::Escape : Stage::Ground;
                }
                break;
            case Stage::Csi:
                if (c == '\x1b') {
                    stage_ = Stage::Escape;
                } else if (c >= 0x40 && c <= 0x7e) {
                    stage_ = Stage::Ground;
                    if (sequence_ == "!" && c == 'p')
                        modes_ = {};  // DECSTR
                    else if (sequence_.starts_with('?') && (c == 'h' || c == 'l'))
                        apply(c == 'h');
                } else if (sequence_.size() < 64) {
                    sequence_ += c;
                }
                break;
        }
    }
}

// Reads the fields of a private mode sequence from left to right. For ESC [?1002;1006h the text is
// "?1002;1006", so the mouse mode becomes ButtonMotion and then the encoding Sgr. feed() calls
// this only when the text starts with "?", which the substr(1) below relies on.
void ModeTracker::apply(bool set) {
    using input::MouseEncoding;
    using input::MouseMode;
    std::string_view rest = std::string_view(sequence_).substr(1);
    while (true) {
        auto end = rest.find(';');
        auto field = rest.substr(0, end);
        // from_chars leaves the value alone when there are no digits, so an empty field stays -1
        // and matches no case.
        int mode = -1;
        std::from_chars(field.data(), field.data() + field.size(), mode);
        // The mouse modes exclude each other: setting one replaces the last, and resetting one of
        // them turns reporting off whichever was set. After 1003 is set, a reset of 1000 gives
        // None.
        auto mouse = [&](MouseMode m) { modes_.mouse = set ? m : MouseMode::None; };
        switch (mode) {
            case 1:
                modes_.application_cursor = set;
                break;
            case 2004:
                modes_.bracketed_paste = set;
                break;
            case 9:
                mouse(MouseMode::Press);
                break;
            case 1000:
                mouse(MouseMode::PressRelease);
                break;
            case 1002:
                mouse(MouseMode::ButtonMotion);
                break;
            case 1003:
                mouse(MouseMode::AnyMotion);
                break;
            case 1005:
            case 1006: {
                auto encoding = mode == 1005 ? MouseEncoding::Utf8 : MouseEncoding::Sgr;
                // Unlike a mouse mode, an encoding is reset only by its own number: with 1006 set,
                // a reset of 1005 changes nothing.
                if (set)
                    modes_.encoding = encoding;
                else if (modes_.encoding == encoding)
                    modes_.encoding = MouseEncoding::Default;
                break;
            }
            default:
                break;
        }
        if (end == std::string_view::npos) break;
        rest = rest.substr(end + 1);
    }
}

// ---------------------------------------------------------------------------------------------
// Grid

Grid::Grid(int rows, int columns)
    : rows_(rows),
      columns_(columns),
      lines_(static_cast<std::size_t>(rows),
             std::u32string(static_cast<std::size_t>(columns), U' ')) {}

// Scrolls the whole grid by one row without moving the others: lines_ is a ring that starts at
// top_. The first row is swapped for a blank one, and once top_ has moved on that blank is the
// last row. The reference to row 0 has to be taken before top_ changes. Returns the row that left,
// for the scroll-back.
std::u32string Grid::rotate_up() {
    auto& leaving = row(0);
    std::u32string blank(static_cast<std::size_t>(columns_), U' ');
    std::swap(leaving, blank);
    top_ = (top_ + 1) % rows_;
    return blank;
}

void Grid::clear() {
    for (auto& line : lines_)
        std::fill(line.begin(), line.end(), U' ');
}

// Keeps the top left part: rows are cut or added at the bottom, columns at the right, and lines
// are not wrapped anew. Going from 24 to 10 rows keeps rows 0 to 9.
void Grid::resize(int rows, int columns) {
    std::vector<std::u32string> lines;
    lines.reserve(static_cast<std::size_t>(rows));
    for (int r = 0; r < rows; ++r) {
        std::u32string line = r < rows_ ? row(r) : std::u32string();
        line.resize(static_cast<std::size_t>(columns), U' ');
        lines.push_back(std::move(line));
    }
    lines_ = std::move(lines);
    rows_ = rows;
    columns_ = columns;
    // The new lines were gathered in screen order, so the ring starts at 0 again. This and rows_
    // may change only after the loop, which still reads the old rows through them.
    top_ = 0;
}

// ---------------------------------------------------------------------------------------------
// Parser

struct Parser::Callbacks {
    // `user` is the `this` given to libvterm in the constructor, so a Parser must stay at its
    // address for as long as vt_ lives.
    static Parser& of(void* user) { return *static_cast<Parser*>(user); }

    // Stores one drawn character, with its combining marks, in the cell at `pos`. The width and
    // the edge are noted before the range check, because Input asks for them even when nothing is
    // stored.
    static int putglyph(VTermGlyphInfo* info, VTermPos pos, void* user) {
        auto& parser = of(user);
        parser.last_width_ = info->width;
        auto& grid = parser.active();
        // True when the character reaches the last column: on 80 columns, a wide one at column 78
        // gives 78 + 2 >= 80.
        parser.at_edge_ = pos.col + info->width >= grid.columns();
        parser.edge_ = {pos.row, pos.col};
        if (pos.row < 0 || pos.row >= grid.rows() || pos.col < 0 || pos.col >= grid.columns())
            return 1;
        auto& row = grid.row(pos.row);
        std::u32string characters;
        for (int i = 0; i < VTERM_MAX_CHARS_PER_CELL && info->chars[i] != 0; ++i) {
            char32_t c = info->chars[i];
            // libvterm decodes the old five- and six-byte forms too
            characters += c > 0x10ffff ? U'\uFFFD' : c;
        }
        row[static_cast<std::size_t>(pos.col)] =
            characters.empty() ? U' ' : parser.cell_of(std::move(characters));
        // The other cells of a wide character hold 0, which utf8_of() skips. Cell indexes thus
        // stay equal to screen columns while the text has the character once.
        for (int i = 1; i < info->width && pos.col + i < grid.columns(); ++i)
            row[static_cast<std::size_t>(pos.col + i)] = 0;
        return 1;
    }

    static int scrollrect(VTermRect rect, int downward, int rightward, void* user) {
        auto& parser = of(user);
        auto& grid = parser.active();
        // Returning 0 makes libvterm carry out the scroll itself through moverect and erase.
        // Scrolls sideways or of part of the columns go that way, since the code below moves whole
        // rows.
        if (rightward != 0 || rect.start_col != 0 || rect.end_col != grid.columns()) return 0;
        // Rows go to the scroll-back only from the main screen, and only when they leave over its
        // top. The region may end above the last row, as when a program keeps a status line at the
        // bottom.
        bool keeps = !parser.alternate_ && rect.start_row == 0 && downward > 0;
        int height = rect.end_row - rect.start_row;
        // The common case, a whole screen moving up, turns the ring instead of moving rows. A
        // scroll by the full height goes on below, where no row is swapped and all are blanked.
        if (rect.start_row == 0 && rect.end_row == grid.rows() && downward > 0 &&
            downward < height) {
            for (int i = 0; i < downward; ++i) {
                auto leaving = grid.rotate_up();
                if (keeps) parser.push_scrollback(leaving);
            }
            return 1;
        }
        int moved = std::min(std::abs(downward), height);
        if (keeps)
            for (int r = 0; r < moved; ++r)
                parser.push_scrollback(grid.row(r));
        // Swaps whole strings instead of copying cells, starting at the side the rows move to, so
        // that none is overwritten before it has moved. With four rows and a scroll up by one, the
        // swaps 0-1, 1-2 and 2-3 carry the old first row to row 3, and that row is then blanked.
        if (downward > 0)
            for (int r = rect.start_row; r + moved < rect.end_row; ++r)
                std::swap(grid.row(r), grid.row(r + moved));
        else
            for (int r = rect.end_row - 1; r - moved >= rect.start_row; --r)
                std::swap(grid.row(r), grid.row(r - moved));
        int first_blank = downward > 0 ? rect.end_row - moved : rect.start_row;
        for (int r = first_blank; r < first_blank + moved; ++r)
            std::fill(grid.row(r).begin(), grid.row(r).end(), U' ');
        return 1;
    }

    static int moverect(VTermRect dest, VTermRect src, void* user) {
        auto& grid = of(user).active();
        int height = dest.end_row - dest.start_row;
        auto width = static_cast<std::size_t>(dest.end_col - dest.start_col);
        // The cells are copied out before they are written, so source and destination may overlap
        // within a row.
        auto copy = [&](int i) {
            auto cells =
                grid.row(src.start_row + i).substr(static_cast<std::size_t>(src.start_col), width);
            grid.row(dest.start_row + i)
                .replace(static_cast<std::size_t>(dest.start_col), width, cells);
        };
        // For overlapping rows the order counts: moving up copies from the top, moving down from
        // the bottom, so each source row is read before it is written.
        if (dest.start_row <= src.start_row)
            for (int i = 0; i < height; ++i)
                copy(i);
        else
            for (int i = height - 1; i >= 0; --i)
                copy(i);
        return 1;
    }

    static int erase(VTermRect rect, int, void* user) {
        auto& grid = of(user).active();
        for (int r = rect.start_row; r < rect.end_row; ++r) {
            auto& row = grid.row(r);
            // The end row and column are not part of the rectangle.
            std::fill(row.begin() + rect.start_col, row.begin() + rect.end_col, U' ');
        }
        return 1;
    }

    // At the last column, the cursor stays on the character drawn (a move there comes after
    // the character when it wrapped the line first).
    static int movecursor(VTermPos pos, VTermPos, int, void* user) {
        auto& parser = of(user);
        // On 80 columns, a character drawn at column 79 leaves the cursor there and the flag set;
        // a carriage return moves to column 0 and clears it.
        if (pos.row != parser.edge_.first || pos.col != parser.edge_.second)
            parser.at_edge_ = false;
        return 1;
    }

    static int settermprop(VTermProp prop, VTermValue* value, void* user) {
        auto& parser = of(user);
        switch (prop) {
            case VTERM_PROP_CURSORVISIBLE:
                parser.cursor_visible_ = value->boolean != 0;
                break;
            case VTERM_PROP_ALTSCREEN:
                // Clears on entry only: a program that sets the mode again while on the alternate
                // screen keeps what it has drawn. The main grid is not touched, so it shows again
                // after the switch back.
                if (value->boolean && !parser.alternate_) parser.alternate_grid_.clear();
                parser.alternate_ = value->boolean != 0;
                break;
            case VTERM_PROP_TITLE:
                parser.events_.title = lossy_utf8(value->string ? value->string : "");
                break;
            default:
                break;
        }
        return 1;
    }

    static int bell(void* user) {
        ++of(user).events_.bells;
        return 1;
    }

    static int resize(int rows, int columns, VTermPos*, void* user) {
        auto& parser = of(user);
        // Both grids change together, since a later switch of screens brings no resize of its own.
        parser.main_.resize(rows, columns);
        parser.alternate_grid_.resize(rows, columns);
        return 1;
    }

    // Queries that libvterm does not answer itself.
    static int csi(const char* leader, const long args[], int argcount, const char* intermed,
                   char command, void* user) {
        auto& parser = of(user);
        // A missing parameter counts as 0. CSI_ARG takes off the flag bits that libvterm keeps in
        // the same number.
        long p = argcount > 0 && CSI_ARG(args[0]) != CSI_ARG_MISSING ? CSI_ARG(args[0]) : 0;
        bool plain = (leader == nullptr || *leader == 0) && (intermed == nullptr || *intermed == 0);
        // A query for the size of the text area in characters: 24 rows and 80 columns give ESC
        // [8;24;80t.
        if (plain && command == 't' && p == 18)
            parser.events_.replies += fmt::format("\x1b[8;{};{}t", parser.rows(), parser.columns());
        return 1;
    }

    static int osc(const char* command, std::size_t length, void* user) {
        std::string_view text(command, length);
        // The answers are fixed, white text on a black background, and don't depend on what the
        // program has drawn.
        if (text == "10;?") of(user).events_.replies += "\x1b]10;rgb:ffff/ffff/ffff\x1b\\";
        if (text == "11;?") of(user).events_.replies += "\x1b]11;rgb:0000/0000/0000\x1b\\";
        return 1;
    }

    static void output(const char* bytes, std::size_t length, void* user) {
        std::string_view reply(bytes, length);
        // libvterm's own answers go to the same string as those made in csi() and osc(), so the
        // program gets them in the order of its queries.
        auto& replies = of(user).events_.replies;
        replies += reply == own_secondary_attributes ? secondary_attributes : reply;
    }
};

// Stands between the filter and libvterm for the length of one feed() call.
struct Parser::Input final : sequences::Sink {
    explicit Input(Parser& parser) : parser(parser) {}
    void write(std::string_view bytes) override {
        parser.tracker_.feed(bytes);
        int width = parser.last_width_;
        vterm_input_write(parser.vt_, bytes.data(), bytes.size());
        // libvterm loops for ever repeating a character of no width, and DECALN leaves the
        // one that it repeats.
        if (bytes == sequences::alignment_test) parser.last_width_ = width;
    }
    // Answers from the width of the last character drawn; a width of 0 gives false, the case in
    // which the repeat would not end.
    bool repeats() override { return parser.last_width_ > 0; }
    // libvterm, given a combining character on its own after the last column, would wrap the
    // line; it joins the character drawn there instead, as the whole output would show.
    bool drops(std::string_view character) override {
        // The edge is checked first, so the probe runs only for characters that come right after
        // one in the last column.
        if (!parser.at_edge_ || !parser.combining(character)) return false;
        parser.join_at_edge(character);
        return true;
    }
    Parser& parser;
};

// A second, tiny terminal that asks libvterm itself whether a character combines with the one
// before, so that the answer agrees with how the real screen draws. It watches for an "a" in
// column 0 that comes with more characters in its cell.
struct Parser::Probe {
    Probe() : vt(vterm_new(1, 4)) {
        vterm_set_utf8(vt, 1);
        state = vterm_obtain_state(vt);
        callbacks.putglyph = [](VTermGlyphInfo* info, VTermPos pos, void* user) {
            if (pos.col == 0 && info->chars[0] == 'a' && info->chars[1] != 0)
                *static_cast<bool*>(user) = true;
            return 1;
        };
        vterm_state_set_callbacks(state, &callbacks, &joined);
    }
    // libvterm holds the addresses of `callbacks` and `joined`, and the destructor frees `vt`, so
    // a copy would share and free what belongs to another.
    Probe(const Probe&) = delete;
    Probe& operator=(const Probe&) = delete;
    ~Probe() { vterm_free(vt); }

    VTerm* vt;
    VTermState* state = nullptr;
    VTermStateCallbacks callbacks{};
    bool joined = false;
};

// Writes "a" and the character in one call to the probe, which is made on first use and then kept.
// A combining accent arrives in the cell of the "a" and sets `joined`; a "b" is drawn as a glyph
// of its own in column 1 and does not. The reset before each test puts the cursor back at column
// 0, without which the probe would not recognise the "a".
bool Parser::combining(std::string_view character) {
    if (!probe_) probe_ = std::make_unique<Probe>();
    probe_->joined = false;
    vterm_state_reset(probe_->state, 1);
    std::string text = "a";
    text += character;
    vterm_input_write(probe_->vt, text.data(), text.size());
    return probe_->joined;
}

namespace {

// libvterm keeps the pointer and not a copy, so this table must outlive each Parser. The pen and
// line callbacks are null because the grids hold text without colours or line attributes.
const VTermStateCallbacks state_callbacks = {
    .putglyph = Parser::Callbacks::putglyph,
    .movecursor = Parser::Callbacks::movecursor,
    .scrollrect = Parser::Callbacks::scrollrect,
    .moverect = Parser::Callbacks::moverect,
    .erase = Parser::Callbacks::erase,
    .initpen = nullptr,
    .setpenattr = nullptr,
    .settermprop = Parser::Callbacks::settermprop,
    .bell = Parser::Callbacks::bell,
    .resize = Parser::Callbacks::resize,
    .setlineinfo = nullptr,
};

const VTermParserCallbacks fallbacks = {
    .text = nullptr,
    .control = nullptr,
    .escape = nullptr,
    .csi = Parser::Callbacks::csi,
    .osc = Parser::Callbacks::osc,
    .dcs = nullptr,
    .resize = nullptr,
};

}  // namespace

Parser::Parser(std::uint16_t rows, std::uint16_t columns)
    : main_(rows, columns), alternate_grid_(rows, columns) {
    vt_ = vterm_new(rows, columns);
    vterm_set_utf8(vt_, 1);
    state_ = vterm_obtain_state(vt_);
    vterm_state_set_callbacks(state_, &state_callbacks, this);
    vterm_state_set_unrecognised_fallbacks(state_, &fallbacks, this);
    vterm_output_set_callback(vt_, Callbacks::output, this);
    // Comes after the callbacks are set, so that the properties it sets, such as a visible cursor,
    // reach this Parser.
    vterm_state_reset(state_, 1);
}

Parser::~Parser() {
    // Also frees state_, which belongs to vt_.
    vterm_free(vt_);
}

void Parser::feed(std::string_view bytes) {
    // Input has no state of its own to lose between calls; an unfinished sequence waits in
    // filter_, so the output may be split at any byte.
    Input input(*this);
    filter_.feed(bytes, input);
}

void Parser::resize(std::uint16_t rows, std::uint16_t columns) {
    // The grids are not resized here but in Callbacks::resize(), which libvterm calls from within
    // this function.
    vterm_set_size(vt_, rows, columns);
}

int Parser::cursor_row() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.row;
}

int Parser::cursor_column() const {
    VTermPos pos;
    vterm_state_get_cursorpos(state_, &pos);
    return pos.col;
}

// One line for each row, without trailing spaces or a final line break. Blank rows stay as empty
// lines, so the number of a line is the number of its row.
std::string Parser::text() const {
    std::string out;
    const auto& grid = active();
    for (int r = 0; r < grid.rows(); ++r) {
        if (r > 0) out += '\n';
        out += trimmed_right(utf8_of(grid.row(r)));
    }
    return out;
}

// `start` and `width` count columns, not characters: two columns over one wide character give that
// character once, and a range that begins at its right half leaves it out. A row off the screen
// gives an empty text. Trailing spaces stay, unlike in text().
std::string Parser::row_text(int row, int start, int width) const {
    const auto& grid = active();
    if (row < 0 || row >= grid.rows() || start >= grid.columns()) return {};
    start = std::max(start, 0);
    auto cells = std::u32string_view(grid.row(row))
                     .substr(static_cast<std::size_t>(start), static_cast<std::size_t>(width));
    return utf8_of(cells);
}

// Adds a combining character to the one last drawn, without libvterm seeing it.
void Parser::join_at_edge(std::string_view character) {
    auto& grid = active();
    auto [r, column] = edge_;
    // edge_ is recorded before putglyph() checks its range, and the grid may have shrunk since, so
    // it is checked here.
    if (r < 0 || r >= grid.rows() || column < 0 || column >= grid.columns()) return;
    auto& cell = grid.row(r)[static_cast<std::size_t>(column)];
    // A copy, because cell_of() may grow clusters_ and move what it holds. For an "e" in the cell
    // and an accent, the two become a new cluster, and the cell gets its code.
    std::u32string characters =
        cell >= first_cluster ? clusters_[cell - first_cluster] : std::u32string(1, cell);
    auto data = reinterpret_cast<const std::uint8_t*>(character.data());
    auto length = static_cast<std::int32_t>(character.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U8_NEXT(data, i, length, c);
        characters += c < 0 ? U'\uFFFD' : static_cast<char32_t>(c);
    }
    cell = cell_of(std::move(characters));
}

// Gives the value a cell stores, for at least one character: a single one stands for itself, and
// several get a code of first_cluster plus their index in clusters_. Equal sequences share one
// code, so repeated drawing doesn't grow the table.
char32_t Parser::cell_of(std::u32string characters) {
    if (characters.size() == 1) return characters[0];
    if (auto known = cluster_codes_.find(characters); known != cluster_codes_.end())
        return known->second;
    // With the table full, a new sequence is cut to its first character, which bounds the memory a
    // program can take up.
    if (clusters_.size() == cluster_limit) return characters[0];
    auto code = static_cast<char32_t>(first_cluster + clusters_.size());
    // Copied here and moved on the next line; the two must stay in this order. Entries are not
    // removed, as cells still refer to them by index.
    clusters_.push_back(characters);
    cluster_codes_.emplace(std::move(characters), code);
    return code;
}

std::string Parser::utf8_of(std::u32string_view cells) const {
    std::string out;
    out.reserve(cells.size());
    for (char32_t c : cells) {
        if (c == 0) continue;  // the right half of a wide character
        if (c < first_cluster) {
            append_utf8(out, c);
            continue;
        }
        // The reverse of cell_of(): the code less first_cluster is the index.
        for (char32_t part : clusters_[c - first_cluster])
            append_utf8(out, part);
    }
    return out;
}

// Keeps the row as finished text, so later resizes don't change it. The oldest row, at the front,
// goes first when the limit is reached.
void Parser::push_scrollback(const std::u32string& row) {
    if (scrollback_.size() == scrollback_limit) scrollback_.pop_front();
    scrollback_.push_back(trimmed_right(utf8_of(row)));
}

}  // namespace termemu::parser
