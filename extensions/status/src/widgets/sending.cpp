/*
 * Shows a spinner when either the client state reports an uninterrupted activity or the phase
 * followed through the session's events is not idle.
 */
#include "extensions/status/src/widgets/sending.hpp"

namespace status::widgets::sending {

core::Spans Sending::render() const {
    if (busy_ || phase_ != phase::Phase::Idle)
        return {core::Span::Spinner{core::Style{.color = core::Color::Blue}}};
    return {core::Span::text("↑", core::Style{.color = core::Color::Gray})};
}

core::extension::widget::WidgetInfo Sending::info() const {
    return {"status.sending", "Whether a turn or a command is in progress."};
}

}  // namespace status::widgets::sending
