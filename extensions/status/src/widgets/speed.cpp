/*
 * Works out the speed once, when a call of the main conversation completes, and render only prints
 * the stored number.
 */
#include "extensions/status/src/widgets/speed.hpp"

#include <fmt/format.h>

#include "extensions/status/src/format.hpp"

namespace status::widgets::speed {

core::Spans Speed::render() const {
    if (!speed_) return {};
    return {core::Span::text(fmt::format("{} tok/s", *speed_))};
}

core::extension::widget::WidgetInfo Speed::info() const {
    return {"status.speed", "Output tokens per second of the latest completed response."};
}

void Speed::feed(std::size_t index, core::Time time, const core::session::Event& event) {
    // Must come first, as the search below reads the usage and time that this completion adds.
    responses_->feed(index, time, event);
    const auto* completion = std::get_if<core::session::Event::Completion>(&event.kind);
    if (!completion || completion->error) return;
    const auto& list = responses_->responses().list();
    // Newest first, past the tasks' responses. The first main one alone decides: 300 tokens in 2
    // seconds give 150, and without output or time no older one is tried.
    for (auto it = list.rbegin(); it != list.rend(); ++it) {
        if (!it->path.empty()) continue;
        auto elapsed = it->elapsed();
        double seconds = static_cast<double>(elapsed.secs) + elapsed.nanos / 1e9;
        if (it->usage.output > 0 && seconds > 0)
            speed_ = format::whole(static_cast<double>(it->usage.output) / seconds);
        return;
    }
}

}  // namespace status::widgets::speed
