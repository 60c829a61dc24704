// One frame of the terminal interface against its targets: `Ui::render` and `Viewport::draw`
// into a buffer for a 100×40 screen in at most 1 ms with 500 committed blocks, an open answer
// whose open paragraph is 4 KB, a running tool call of 30 rows, 5 widgets and 3 editor lines,
// and within 1.2× of the same frame without history; 10,000 streamed 10-byte pieces handled and
// drawn as one frame within 30 ms; a frame with a 1 MiB editor text in at most 5 ms; the
// longest frame while a 100,000-row table ends, streamed or shown from a stored session, and
// when its rows are in.
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "bench/statistics.hpp"
#include "core/channel.hpp"
#include "tui/src/app/app.hpp"
#include "tui/src/terminal/viewport.hpp"
#include "tui/src/ui/ui.hpp"

namespace {

using statistics::median;

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using core::Span;
using tui::app::entry::Entry;
using tui::app::entry::Output;

constexpr std::uint16_t width = 100;
constexpr std::uint16_t height = 40;

// Drives the app, the ui and the viewport without a terminal: feed puts updates into the app,
// frame renders and draws once, and the bytes land in a string. The lambda in `out` holds `this`,
// so a Screen must stay where it was built; the declared destructor and the unique_ptr rule out
// moves and copies.
struct Screen {
    // Declared before `app`, which is built with its sender, so the channel is also destroyed
    // after the app.
    std::pair<core::Sender<tui::event::Event>, core::Receiver<tui::event::Event>> channel =
        core::channel<tui::event::Event>();
    std::unique_ptr<tui::app::App> app;
    tui::ui::Ui ui;
    tui::terminal::viewport::Viewport viewport{width, height};
    std::string written;
    tui::terminal::viewport::Output out = [this](std::string_view bytes) -> core::Result<void> {
        written += bytes;
        return {};
    };

    Screen() {
        tui::app::Setup setup;
        for (int i = 0; i < 5; ++i)
            setup.sources.push(
                i < 3 ? tui::widget::Placement::CommandLeft : tui::widget::Placement::StatusRight,
                tui::widget::from_fn(fmt::format("w{}", i), [i](const auto&) {
                    // Fixed text, so the widgets add the same work to each frame.
                    return core::Spans{
                        Span::text(fmt::format("widget {}", i), {core::Color::Green})};
                }));
        app = std::make_unique<tui::app::App>(std::move(setup), channel.first);
        (void)viewport.request_anchor(out);
        // No terminal is there to answer the position request, so the answer is given by hand: row
        // 1, column 1.
        viewport.anchor(1, 1);
        // A reply that stays running while the bench feeds its updates.
        app->start(
            [](tui::reply::Reply reply) {
                // Interruption is the only way out of this loop.
                while (!reply.is_interrupted())
                    std::this_thread::sleep_for(10ms);
            },
            true);
    }
    // Runs before any member is destroyed, so the app closes while its channel still exists.
    ~Screen() { app->close(); }

    void feed(Output output) {
        // Goes straight to the app, past the channel. The running entry is dereferenced unchecked,
        // which relies on the reply that the constructor started.
        app->receive(app->running()->id, tui::reply::Update::Output{std::move(output)});
    }
    // Whether the frame committed a row holding `marker`.
    bool frame(std::string_view marker = {}) {
        auto draw = ui.render(*app, width, height);
        // An empty marker skips the search, so frames timed without one don't pay for it. A marker
        // split over two rows would not be found.
        bool shown = !marker.empty() && std::any_of(draw.commit.begin(), draw.commit.end(),
                                                    [&](const std::string& row) {
                                                        return row.find(marker) != row.npos;
                                                    });
        (void)viewport.draw(out, draw.commit, draw.tail, draw.frame);
        // Emptied after each frame, so that the output of hundreds of runs doesn't pile up.
        written.clear();
        return shown;
    }
};

// Nothing is fed between the runs, so they repeat one unchanged state. Callers draw a frame first,
// which keeps the one-time work of new content out of the median.
double frame_ms(Screen& screen, int runs = 200) {
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        screen.frame();
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return median(times);
}

std::string paragraph(std::size_t bytes) {
    std::string text;
    // Adds whole 33-byte phrases, so the result may overshoot: 4096 asks for 125 of them, 4125
    // bytes. Without a line break it stays one paragraph.
    while (text.size() < bytes)
        text += "words **of** an `open` paragraph ";
    return text;
}

void setup_live(Screen& screen, bool history, bool tool) {
    if (history) {
        for (int i = 0; i < 500; ++i)
            screen.feed(Output::Entry{Entry::Response{fmt::format("Block {} with *text*.", i)}});
        // Draws the history on its own, before the live parts are added.
        screen.frame();
    }
    screen.app->paste("first line\nsecond line\nthird line");
    if (tool) {
        std::string rows = "title";
        for (int i = 1; i < 30; ++i)
            rows += fmt::format("\noutput line {}", i);
        screen.feed(Output::ToolStart{{Span(Span::Spinner{}), Span::text(rows)}});
    } else {
        // No EndStream follows, so the paragraph stays open in the timed frames.
        screen.feed(Output::Stream{paragraph(4096), true});
    }
    screen.frame();
}

}  // namespace

int main() {
    for (bool tool : {false, true}) {
        // The two screens differ only in their history, so a / b shows what the committed blocks
        // cost.
        Screen with, without;
        setup_live(with, true, tool);
        setup_live(without, false, tool);
        auto a = frame_ms(with);
        auto b = frame_ms(without);
        fmt::print("frame, {}: {:.3f} ms with 500 committed blocks, {:.3f} ms without ({:.2f}×)\n",
                   tool ? "a running 30-row tool call" : "a 4 KB open paragraph", a, b, a / b);
    }
    {
        Screen screen;
        screen.frame();
        // The clock covers the feeding as well as the single frame after it: 100,000 bytes in all.
        auto start = Clock::now();
        for (int i = 0; i < 10'000; ++i)
            screen.feed(Output::Stream{"piece 789 ", true});
        screen.frame();
        fmt::print("10,000 streamed 10-byte pieces handled and drawn in {:.1f} ms\n",
                   std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    for (bool stored : {false, true}) {
        std::string table = "| a | b |\n|---|---|\n";
        for (int row = 0; row < 100'000; ++row)
            table += fmt::format("| {} | x |\n", row);
        Screen screen;
        screen.frame();
        auto start = Clock::now();
        if (stored) {
            screen.feed(Output::Entry{Entry::Response{table}});
        } else {
            screen.feed(Output::Stream{table, true});
            screen.feed(Output::EndStream{});
        }
        double longest = 0;
        // Rows count from 0, so 99999 is the last one and no earlier row contains that text. The
        // loop draws until a frame commits it.
        for (bool in = false; !in;) {
            auto frame_start = Clock::now();
            in = screen.frame("99999");
            longest = std::max(
                longest,
                std::chrono::duration<double, std::milli>(Clock::now() - frame_start).count());
            // Outside the frame's own time but inside the total, which therefore includes these
            // pauses.
            std::this_thread::sleep_for(5ms);
        }
        fmt::print("a 100,000-row table {}: longest frame {:.1f} ms, its rows in after {:.0f} ms\n",
                   stored ? "shown from a stored session" : "ending its stream", longest,
                   std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    {
        Screen screen;
        std::string text;
        // Whole lines of 54 bytes: 19,419 of them, 1,048,626 bytes, the first count to reach 1
        // MiB.
        while (text.size() < (1u << 20))
            text += "a long line of editor text that wraps many times over\n";
        screen.app->paste(text);
        screen.frame();
        // The size is read back from the editor, so the line reports what it really holds.
        fmt::print("frame with a {} KiB editor text: {:.3f} ms\n",
                   screen.app->editor().text().size() / 1024, frame_ms(screen, 50));
    }
}
