/*
 * Adds up the prices in the shared response list at each render, so no running total is kept.
 */
#include "extensions/status/src/widgets/cost.hpp"

#include "extensions/status/src/format.hpp"

namespace status::widgets::cost {

core::Spans Cost::render() const {
    if (!responses_->responses().used()) return {};
    double total = 0;
    bool at_least = false;  // some response has tokens but no price
    for (const auto& response : responses_->responses().list()) {
        if (response.usage.cost)
            total += *response.usage.cost;
        else if (responses::tokens(response.usage) > 0)
            at_least = true;
    }
    return {core::Span::text(format::price(total, at_least))};
}

core::extension::widget::WidgetInfo Cost::info() const {
    return {"status.cost", "Price of the responses of the session."};
}

}  // namespace status::widgets::cost
