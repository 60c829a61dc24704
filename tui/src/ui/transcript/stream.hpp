#pragma once

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "tui/src/markdown/renderer.hpp"
#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/transcript/later.hpp"

// A streamed answer or thinking text: an answer commits its rows as its Markdown blocks become
// final; thinking shows its last lines live and commits only its label.
namespace tui::ui::transcript::stream {

// The final rows of a text whose layout takes long, laid out on another thread, and the rows
// shown until they are in.
struct Later {
    std::shared_ptr<later::Rows> rows;
    std::vector<std::string> meanwhile;
};

class Stream {
  public:
    Stream(bool response, const bar::Bar& bar, std::size_t spaced);

    // The rows that became final. Once laying out the text takes long (a long table, a long
    // paragraph), nothing more is laid out here: the rest waits for the end.
    std::vector<std::string> push(std::string_view text);
    // The rows of what is not final yet. Once laying them out takes long, it is done on another
    // thread from a copy, and the newest rows done so far are shown meanwhile: keys are served
    // while a big block streams.
    std::vector<std::string> tail() const;
    // The rest of the rows: laid out here, or on another thread for a text whose layout takes
    // long, so that keys are served and frames drawn meanwhile.
    std::variant<std::vector<std::string>, Later> finish() &&;

    // The rows from here on, those of the open block included, are laid out for `bar`: the
    // window was resized.
    void resize(const bar::Bar& bar);

    bool response() const { return response_; }

  private:
    struct Preview;
    bool slow() const;
    std::vector<std::string> preview() const;
    std::vector<std::string> spaced(std::vector<std::string> rows) const;
    std::vector<std::string> decorate(const std::vector<std::string>& lines) const;

    std::deque<std::string> lines_;  // thinking: the last completed lines
    bar::Bar bar_;
    std::unique_ptr<markdown::AnsiRenderer> renderer_;
    std::shared_ptr<Preview> preview_;  // shared with the thread that lays it out
    std::string held_;                  // pushed since laying out became slow, not laid out yet
    std::size_t unsettled_ = 0;         // bytes pushed since rows last became final
    std::uint64_t pushes_ = 0;
    std::size_t spaced_ = 0;
    bool response_ = true;
    bool emitted_ = false;
    bool slow_ = false;
};

}  // namespace tui::ui::transcript::stream
