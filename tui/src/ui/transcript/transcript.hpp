#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/span.hpp"
#include "tui/src/app/entry.hpp"
#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/transcript/stream.hpp"

// The conversation as the terminal shows it: rows committed once to the scroll-back, and the
// block in progress drawn live below them.
namespace tui::ui::transcript {

struct Open {
    struct Tool {
        core::Spans view;
        bar::Bar bar;
        std::size_t spaced = 0;
    };
    std::variant<Tool, stream::Stream> kind;
};

// What the transcript remembers between frames.
struct State {
    std::optional<Open> open;
    std::size_t blocks = 0;  // blocks begun so far
    bool started = false;    // the leading blank row is out
    bool after_tool = false;
};

// The rows that became final with these outputs.
std::vector<std::string> render(std::vector<app::entry::Output> outputs, std::size_t width,
                                State& state);
// The rows of the block in progress; spinners turn on the running reply's clock.
std::vector<std::string> tail(const State& state, std::chrono::nanoseconds elapsed);
// `render` and two empty rows.
std::vector<std::string> finish(std::vector<app::entry::Output> outputs, std::size_t width,
                                State& state);

}  // namespace tui::ui::transcript
