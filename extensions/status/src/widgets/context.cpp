/*
 * Renders the context size from the shared accounting, which feed fills, and colours the share of
 * the window by how full it is; nothing is shown until a context is known.
 */
#include "extensions/status/src/widgets/context.hpp"

#include <fmt/format.h>

#include "extensions/status/src/format.hpp"

namespace status::widgets::context {

core::Spans Context::render() const {
    auto use = responses_->responses().context({});
    if (!use) return {};
    core::Spans spans{core::Span::text(format::compact(use->tokens) + (use->at_least ? "+" : ""))};
    if (use->window) {
        double share = static_cast<double>(use->tokens) / static_cast<double>(*use->window);
        // Judged on the unrounded share: 499 of 1,000 reads 50% but stays uncoloured, 500 turns
        // yellow and 800 red.
        core::Style style;
        if (share >= 0.8)
            style.color = core::Color::Red;
        else if (share >= 0.5)
            style.color = core::Color::Yellow;
        spans.push_back(core::Span::text(fmt::format(" ({}%)", format::whole(100 * share)), style));
    }
    return spans;
}

core::extension::widget::WidgetInfo Context::info() const {
    return {"status.context",
            "Size of the context, with the share of the context window that it takes."};
}

}  // namespace status::widgets::context
