#pragma once

#include <chrono>
#include <optional>

#include "core/result.hpp"
#include "tui/src/terminal/size.hpp"
#include "tui/src/terminal/viewport.hpp"

// Frames go out no faster than the terminal reads them, and not while its size is changing.
// Each frame is followed by a request for the terminal's text area size and its status, and the
// next frame waits for the status. A frame the terminal had not read when the window changed is
// read at a width it was not drawn for, and leaves rows behind: after a change of size, frames
// wait until the size has held for `settle`, as windows are resized in bursts. The terminal is
// asked meanwhile, as it can redraw its screen at a new size before the console's size follows
// (tmux holds a second resize within a quarter of a second back).
namespace tui::terminal::pace {

class Pace {
  public:
    // Whether the next frame may be written. Only a terminal that has answered is waited for: at
    // most `answer_wait` for one answer, and `size_wait` for its size to agree with the
    // console's (then its reports are set aside until the console's size changes). A terminal
    // that never answers gets its frames as they come.
    bool ready() const;
    // After a frame was written: the requests that answer it, unless some are out.
    core::Result<void> follow(const viewport::Output& out);
    // The terminal's status report: the answer to the last request.
    void answered();
    // The terminal's report of its size, which comes before its status.
    void reported(Size size);
    // The console's size as read now; while the size settles, the terminal is asked again.
    core::Result<void> elapse(const viewport::Output& out, std::chrono::nanoseconds elapsed,
                              Size console);

    static constexpr std::chrono::milliseconds answer_wait{200};
    static constexpr std::chrono::milliseconds settle{200};
    static constexpr std::chrono::milliseconds size_wait{500};
    // While the size settles, the terminal is asked this often.
    static constexpr std::chrono::milliseconds ask_interval{20};

  private:
    // tmux 3.3a reports its width first, where the protocol has the height first.
    bool apart() const {
        return trusted_ && report_ && console_ && *report_ != *console_ &&
               *report_ != Size{console_->rows, console_->columns};
    }
    bool settling() const { return since_change_ < settle || apart(); }

    bool out_ = false;      // requests not answered yet
    bool answers_ = false;  // the terminal has answered
    std::chrono::nanoseconds waited_{0};
    std::optional<Size> report_;
    std::optional<Size> console_;
    bool trusted_ = true;
    std::chrono::nanoseconds since_change_ = settle;
    std::chrono::nanoseconds apart_for_{0};
    std::chrono::nanoseconds asked_{0};  // since the last request while settling
};

}  // namespace tui::terminal::pace
