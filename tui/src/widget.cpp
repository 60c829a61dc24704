#include "tui/src/widget.hpp"

#include <algorithm>

namespace tui::widget {

std::unique_ptr<FromFn> from_fn(std::string name, FromFn::Render f) {
    return std::make_unique<FromFn>(std::move(name), std::move(f));
}

void Sources::push(Placement placement, std::unique_ptr<Widget> widget) {
    sources_.emplace_back(Own{placement, std::move(widget)});
}

void Sources::share(Widgets widgets) {
    sources_.emplace_back(std::move(widgets));
}

void Sources::each(const core::client::State& state, const Visitor& visitor) {
    bool changed = !last_ || *last_ != state;
    for (auto& source : sources_) {
        if (auto* own = std::get_if<Own>(&source)) {
            if (changed) own->widget->update(state);
        } else {
            auto guard = std::get<Widgets>(source).lock();
            if (changed || guard->changed) {
                guard->changed = false;
                for (auto& [placement, widget] : guard->widgets)
                    widget->update(state);
            }
        }
    }
    if (changed) last_ = state;
    for (auto& source : sources_) {
        if (auto* own = std::get_if<Own>(&source)) {
            visitor(own->placement, *own->widget);
        } else {
            auto guard = std::get<Widgets>(source).lock();
            for (auto& [placement, widget] : guard->widgets)
                visitor(placement, *widget);
        }
    }
}

std::vector<core::Spans> Sources::render(Placement placement, const core::client::State& state) {
    std::vector<core::Spans> rows;
    each(state, [&](Placement at, Widget& widget) {
        if (at == placement) rows.push_back(widget.render());
    });
    return rows;
}

bool Sources::spinning(const core::client::State& state) {
    bool found = false;
    each(state, [&](Placement, Widget& widget) {
        if (found) return;
        auto spans = widget.render();
        found = std::any_of(spans.begin(), spans.end(), [](const core::Span& span) {
            if (std::holds_alternative<core::Span::Spinner>(span.kind)) return true;
            auto* elapsed = std::get_if<core::Span::Elapsed>(&span.kind);
            return elapsed && !elapsed->until;
        });
    });
    return found;
}

}  // namespace tui::widget
