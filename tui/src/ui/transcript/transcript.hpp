#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/span.hpp"
#include "tui/src/app/entry.hpp"
#include "tui/src/ui/bar.hpp"
#include "tui/src/ui/transcript/later.hpp"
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

// Rows laid out on another thread, and the rows that follow them, committed once they are in.
struct Waiting {
    std::shared_ptr<later::Rows> rows;
    std::vector<std::string> meanwhile;  // drawn live in their place until then
    std::vector<std::string> after;
};

// What the transcript remembers between frames.
struct State {
    std::optional<Open> open;
    std::deque<Waiting> waiting;  // in order
    std::size_t blocks = 0;       // blocks begun so far
    bool started = false;         // the leading blank row is out
    bool after_tool = false;

    // Rows are being laid out on another thread.
    bool laying_out() const { return !waiting.empty(); }
};

// The rows that became final with these outputs, and those laid out on another thread since.
std::vector<std::string> render(std::vector<app::entry::Output> outputs, std::size_t width,
                                State& state);
// The rows of the blocks in progress, those being laid out on another thread included; spinners
// turn on the running reply's clock.
std::vector<std::string> tail(const State& state, std::chrono::nanoseconds elapsed);
// `render`, waiting for the rows laid out on another thread, and two empty rows.
std::vector<std::string> finish(std::vector<app::entry::Output> outputs, std::size_t width,
                                State& state);

}  // namespace tui::ui::transcript
