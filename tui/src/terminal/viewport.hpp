#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.hpp"
#include "tui/src/terminal/clip.hpp"
#include "tui/src/terminal/late_frame.hpp"
#include "tui/src/terminal/rewrap_check.hpp"
#include "tui/src/ui/frame.hpp"

// The interface drawn inline below the command line: committed rows go once into the terminal's
// scroll-back; the tail and the live frame are redrawn at the bottom.
namespace tui::terminal::viewport {

// Writes and flushes bytes to the terminal.
using Output = std::function<core::Result<void>(std::string_view)>;

class Viewport {
  public:
    Viewport(std::uint16_t width, std::uint16_t height) : width_(width), height_(height) {}

    // Asks where the cursor is; nothing is drawn until the answer. One request is out at a time:
    // asked while one is, the question is put again once that one is answered, as the window
    // changed meanwhile.
    core::Result<void> request_anchor(const Output& out);
    // Puts a question that waits for an answer. Until the terminal has answered once, a request
    // unanswered for `answer_wait` is taken as answered with the bottom row (a terminal that
    // does not answer is drawn as after a clear); its answer, if it comes, still places a
    // viewport that has drawn nothing. A terminal that answered before is waited for, and asked
    // again every `answer_repeat`: only its answer tells where a resize left the frame.
    core::Result<void> elapse(const Output& out, std::chrono::nanoseconds elapsed);
    // A cursor-position report; whether it changed where the next frame is drawn.
    bool anchor(std::uint16_t row, std::uint16_t column);
    // Forgets what was drawn, as others used the screen meanwhile, and asks where the cursor is:
    // the next frame is drawn from there.
    core::Result<void> restart(const Output& out);
    // Whether a frame was written: none before the cursor's place is known.
    core::Result<bool> draw(const Output& out, const std::vector<std::string>& commit,
                            const std::vector<std::string>& tail, const ui::frame::Frame& frame);
    // The final rows in place of the redrawn area, and the cursor shown.
    core::Result<void> finish(const Output& out, const std::vector<std::string>& rows);

    void resize(std::uint16_t width, std::uint16_t height) {
        width_ = width;
        height_ = height;
    }
    std::uint16_t width() const { return width_; }
    std::uint16_t height() const { return height_; }
    bool anchored() const { return anchored_; }
    std::uint16_t anchor_row() const { return anchor_; }
    // Requests out or to be sent: no frame is drawn meanwhile.
    std::uint32_t pending() const { return pending_ + (ask_ ? 1 : 0); }
    // Committed rows wait to be written: each frame writes the next piece of them, so that the
    // keys read meanwhile are handled between the pieces of a long output.
    bool backlogged() const { return sent_ < backlog_.size(); }

    static constexpr std::chrono::milliseconds answer_wait{200};
    static constexpr std::chrono::milliseconds answer_repeat{1000};
    // A few milliseconds of a terminal's writing.
    static constexpr std::size_t piece_bytes = 64 * 1024;

  private:
    void place(std::uint16_t row, std::uint16_t column);
    std::vector<clip::Clipped> settled_now() const;
    bool probed(std::uint16_t row, std::uint16_t column);
    std::uint16_t commit(std::string& buffer, std::uint16_t current, std::uint16_t anchor,
                         std::span<const std::string> rows) const;

    std::vector<std::size_t> widths_;   // from the anchor row down to the cursor's row, as drawn
    std::vector<std::string> backlog_;  // rows to commit; those before `sent_` are written
    std::size_t sent_ = 0;
    std::chrono::nanoseconds waited_{0};
    std::uint32_t pending_ = 0;
    bool again_ = false;      // to be asked again once the pending request is answered
    bool ask_ = false;        // to be asked at the next `elapse`
    bool answers_ = false;    // the terminal has answered a request
    std::uint32_t late_ = 0;  // requests taken as answered that the terminal may still answer
    bool anchored_ = false;
    std::uint16_t anchor_ = 0;
    bool placed_ = false;
    std::uint16_t last_row_ = 0;
    std::uint16_t width_;
    std::uint16_t height_;
    std::uint16_t last_column_ = 0;
    bool fresh_ = true;
    bool drawn_ = false;
    // Until a row it committed goes into the scroll-back, the screen below its blank top is the
    // viewport's own, and each frame draws it whole from the first row, the committed rows directly
    // above the tail. A narrower window then pushes the blank rows into the scroll-back before any
    // committed one, and a frame the terminal reads only after it rewrapped still lands in place.
    bool settling_ = false;
    std::vector<clip::Clipped> settled_;  // the committed rows on the screen, as drawn last
    std::size_t blank_ = 0;               // the blank rows above them
    std::vector<std::size_t> below_;      // the widths of the tail and live rows, as drawn
    std::uint16_t drawn_width_ = 0;       // the size the last frame was drawn for
    std::uint16_t drawn_height_ = 0;
    rewrap_check::Before cursor_;  // where the last frame left the cursor
    // Whether the terminal rewraps its rows when the window narrows, until it shows otherwise.
    bool rewraps_ = true;
    bool read_late_ = false;  // the last frame was read after the window changed
    // A frame drawn over committed rows first asks where the cursor is from the last column: the
    // answer tells at which width the terminal began to read it. One is out at a time.
    struct Probe {
        late_frame::Frame frame;
        rewrap_check::Before cursor;  // where the frame before it left the cursor
        std::vector<std::string> committed;
        std::size_t column = 0;
        bool superseded = false;  // by a later frame, or by others using the screen
    };
    std::optional<Probe> probe_;
};

}  // namespace tui::terminal::viewport
