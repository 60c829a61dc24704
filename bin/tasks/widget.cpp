#include "bin/tasks/widget.hpp"

#include <fmt/format.h>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/rows.hpp"
#include "extensions/common/view.hpp"

namespace korvel::tasks::widget {

core::Spans Running::render() const {
    using core::Span;
    const core::Style dim{.dim = true};
    const core::Style bold{.bold = true};
    auto running = tasks_.registry().running();
    if (running.empty()) return {};
    auto seconds =
        std::chrono::duration_cast<std::chrono::seconds>(clock_().time_since_epoch()).count();
    auto index = static_cast<std::size_t>(seconds < 0 ? 0 : seconds) % running.size();
    const auto& shown = running[index];
    core::Spans spans{rows::marker(shown.status, true)};
    if (running.size() > 1) {
        spans.push_back(Span::text(" "));
        spans.push_back(
            Span::text(extension_common::view::count(running.size(), "task", "tasks"), bold));
        spans.push_back(Span::text(" ·", dim));
    }
    spans.push_back(Span::text(" "));
    spans.push_back(Span::text(fmt::format("#{}", shown.number), bold));
    if (shown.name) {
        spans.push_back(Span::text(" "));
        spans.push_back(Span::text(*shown.name, core::Style{.color = core::Color::Magenta}));
    }
    spans.push_back(Span::text(" "));
    spans.push_back(rows::description(shown));
    spans.push_back(Span::text(" · ", dim));
    spans.push_back(Span(Span::Elapsed{dim, shown.started_at, std::nullopt}));
    return spans;
}

}  // namespace korvel::tasks::widget
