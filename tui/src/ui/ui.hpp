#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "tui/src/ui/frame.hpp"
#include "tui/src/ui/prompt.hpp"
#include "tui/src/ui/transcript/transcript.hpp"

namespace tui::app {
class App;
}

// The frame renderer: what became final, the block in progress and the live frame.
namespace tui::ui {

// One frame.
struct Draw {
    std::vector<std::string> commit;  // rows for the scroll-back, in order
    std::vector<std::string> tail;    // rows below the last committed one
    frame::Frame frame;
};

class Ui {
  public:
    Draw render(app::App& app, std::size_t width, std::size_t height);
    // The last rows for the scroll-back: the open block ended, then two empty rows.
    std::vector<std::string> finish(app::App& app, std::size_t width);
    // Rows to commit are being laid out on another thread.
    bool laying_out() const { return transcript_.laying_out(); }

  private:
    transcript::State transcript_;
    prompt::Scroll scroll_;
};

}  // namespace tui::ui
