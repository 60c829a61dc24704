#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "extensions/termemu/input.hpp"
#include "extensions/termemu/sequences.hpp"

struct VTerm;
struct VTermState;

// The terminal-emulator parser: libvterm's parser and state layer, with the screen text kept
// here in rings of rows (libvterm's own screen layer moves its whole grid for every scrolled
// line), a scroll-back of the main screen, and the DEC private modes that libvterm keeps no
// getters for, tracked over the output bytes.
namespace termemu::parser {

// What the parser reports back while it parses (the emulator's Events).
struct Events {
    std::string title;    // the last window title set
    std::string replies;  // answers to queries, to be written back to the program
    std::uint64_t bells = 0;
};

// The DEC private modes read from the output, split-safe over chunks; RIS and DECSTR reset them.
class ModeTracker {
  public:
    void feed(std::string_view bytes);
    const input::Modes& modes() const { return modes_; }

  private:
    void apply(bool set);
    enum class Stage { Ground, Escape, Csi };
    Stage stage_ = Stage::Ground;
    std::string sequence_;  // the CSI's bytes after "[" so far
    input::Modes modes_;
};

// One screen of text: rows kept as a ring, so that scrolling the whole screen moves no cells.
class Grid {
  public:
    Grid(int rows, int columns);
    int rows() const { return rows_; }
    int columns() const { return columns_; }
    std::u32string& row(int r) { return lines_[static_cast<std::size_t>((top_ + r) % rows_)]; }
    const std::u32string& row(int r) const {
        return lines_[static_cast<std::size_t>((top_ + r) % rows_)];
    }
    // The whole screen up by one row; the row that leaves is returned and the new one is blank.
    std::u32string rotate_up();
    void clear();
    void resize(int rows, int columns);

  private:
    int rows_;
    int columns_;
    int top_ = 0;
    std::vector<std::u32string> lines_;
};

class Parser {
  public:
    static constexpr std::size_t scrollback_limit = 1000;

    Parser(std::uint16_t rows, std::uint16_t columns);
    Parser(const Parser&) = delete;
    Parser& operator=(const Parser&) = delete;
    ~Parser();

    void feed(std::string_view bytes);
    void resize(std::uint16_t rows, std::uint16_t columns);

    Events& events() { return events_; }
    const Events& events() const { return events_; }
    // Of the active screen: the alternate one while it is on, else the main one.
    int rows() const { return active().rows(); }
    int columns() const { return active().columns(); }
    int cursor_row() const;  // zero-based
    int cursor_column() const;
    bool cursor_visible() const { return cursor_visible_; }
    bool alternate_screen() const { return alternate_; }
    const input::Modes& modes() const { return tracker_.modes(); }
    // The visible screen's rows, trailing blanks removed, joined by "\n".
    std::string text() const;
    // `width` cells of a visible row from `start`, blanks kept.
    std::string row_text(int row, int start, int width) const;
    // The rows that scrolled off the top of the main screen, oldest first.
    const std::deque<std::string>& scrollback() const { return scrollback_; }

    // libvterm's callbacks.
    struct Callbacks;
    // Where the filtered output goes.
    struct Input;

  private:
    const Grid& active() const { return alternate_ ? alternate_grid_ : main_; }
    Grid& active() { return alternate_ ? alternate_grid_ : main_; }
    void push_scrollback(const std::u32string& row);

    VTerm* vt_ = nullptr;
    VTermState* state_ = nullptr;
    Grid main_;
    Grid alternate_grid_;
    bool alternate_ = false;
    bool cursor_visible_ = true;
    std::deque<std::string> scrollback_;
    ModeTracker tracker_;
    Events events_;
    sequences::Filter filter_;
    int last_width_ = 0;  // of the last character drawn: libvterm repeats it with CSI b
    // The last character drawn filled the last column, and the cursor has not moved since.
    bool at_edge_ = false;
    std::pair<int, int> edge_;  // where that character was drawn
    // A screen of one row on which libvterm shows whether it joins a character to the one
    // before it; made when first asked.
    struct Probe;
    std::unique_ptr<Probe> probe_;
    bool combining(std::string_view character);

    // A cell holds one character, or past the last code point the number of a character with
    // its combining marks, kept here once each (up to a bound, past which the marks are left
    // out).
    static constexpr char32_t first_cluster = 0x110000;
    static constexpr std::size_t cluster_limit = 65536;
    std::vector<std::u32string> clusters_;
    std::unordered_map<std::u32string, char32_t> cluster_codes_;
    char32_t cell_of(std::u32string characters);
    // Adds a combining character to the one drawn in the last column.
    void join_at_edge(std::string_view character);
    std::string utf8_of(std::u32string_view cells) const;
};

}  // namespace termemu::parser
