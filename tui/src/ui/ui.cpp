#include "tui/src/ui/ui.hpp"

#include "tui/src/app/app.hpp"
#include "tui/src/ui/activity.hpp"
#include "tui/src/ui/welcome.hpp"

namespace tui::ui {

Draw Ui::render(app::App& app, std::size_t width, std::size_t height) {
    Draw draw;
    draw.commit = transcript::render(app.take_output(), width, transcript_);
    const auto& running = app.running();
    auto elapsed = running ? running->elapsed : std::chrono::nanoseconds{0};
    draw.tail = transcript::tail(transcript_, elapsed);
    if (draw.tail.empty()) draw.tail = welcome::render(app.welcome(), width);
    bool tool_open =
        transcript_.open && std::holds_alternative<transcript::Open::Tool>(transcript_.open->kind);
    if (!tool_open && running && running->label) {
        auto rows = activity::render(bar::Bar{width, 0, std::nullopt}, *running->label, elapsed);
        std::move(rows.begin(), rows.end(), std::back_inserter(draw.tail));
    }
    draw.frame = frame::render(app, width, height, scroll_);
    return draw;
}

std::vector<std::string> Ui::finish(app::App& app, std::size_t width) {
    app.end_stream();
    return transcript::finish(app.take_output(), width, transcript_);
}

}  // namespace tui::ui
