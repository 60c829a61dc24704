#include "bin/tasks/tools/turn.hpp"

#include <cstdio>
#include <cstdlib>

#include <fmt/format.h>

#include "bin/tasks/rows.hpp"
#include "extensions/common/view/tree.hpp"

namespace korvel::tasks::tools::turn {

namespace {

namespace view = extension_common::view;
using core::Span;
using core::session::ToolOutcome;

const core::Style dim{.dim = true};

ToolOutcome output(nlohmann::json value) {
    return ToolOutcome::Output{{core::session::Content::Json{std::move(value)}}};
}

}  // namespace

void ended_advanced() {
    std::fputs("internal error: entered unreachable code: an ended call is not advanced\n", stderr);
    std::abort();
}

core::Spans TurnCall::render() const {
    return view::call(title_.render(view_), details_);
}

ToolOutcome TurnCall::end(ToolOutcome outcome) {
    bool succeeded = std::holds_alternative<ToolOutcome::Output>(outcome.kind);
    view_ = succeeded ? view::CallState::Succeeded : view::CallState::Failed;
    return outcome;
}

std::optional<ToolOutcome> TurnCall::advance() {
    auto state = std::exchange(state_, Ended{});
    if (auto* starting = std::get_if<Starting>(&state)) return started(std::move(starting->start));
    if (std::holds_alternative<Cancelled>(state))
        return end(ToolOutcome::NotRun{std::string(extension_common::tool::cancelled_reason)});
    if (auto* following = std::get_if<Following>(&state)) return follow(following->number);
    ended_advanced();
}

std::optional<ToolOutcome> TurnCall::started(Start start) {
    auto begun = start(tasks_);
    if (!begun) return end(ToolOutcome::Failure{std::move(begun.error())});
    auto [number, background] = *begun;
    auto& registry = tasks_.registry();
    if (!background) {
        state_ = Following{number};
        std::uint64_t numbers[] = {number};
        if (auto snapshots = registry.snapshots(numbers); !snapshots.empty())
            show(snapshots.back(), true);
        return std::nullopt;
    }
    auto status = registry.status(number);
    if (!status) return end(ToolOutcome::Failure{std::move(status.error())});
    details_ = {view::joined({{Span::text("in background", dim)},
                              {view::label(fmt::format("#{}", number), core::Color::Blue)}}),
                {}};
    return end(output(std::move(status->json)));
}

std::optional<ToolOutcome> TurnCall::follow(std::uint64_t number) {
    auto& registry = tasks_.registry();
    std::uint64_t numbers[] = {number};
    if (stop_) {
        (void)registry.stop(number);
    } else if (registry.wait(numbers, std::chrono::steady_clock::now() + step)) {
        state_ = Following{number};
        if (auto snapshots = registry.snapshots(numbers); !snapshots.empty())
            show(snapshots.back(), true);
        return std::nullopt;
    }
    auto report = registry.report(numbers);
    if (report.snapshots.empty())
        return end(ToolOutcome::Failure{fmt::format(
            "task {} was forgotten, since the turn that ran it was rolled back", number)});
    show(report.snapshots.front(), false);
    const auto& tasks = report.json["tasks"];
    return end(output(tasks.empty() ? nlohmann::json(nullptr) : tasks.front()));
}

void TurnCall::cancel() {
    if (std::holds_alternative<Starting>(state_))
        state_ = Cancelled{};
    else if (std::holds_alternative<Following>(state_))
        stop_ = true;
}

void TurnCall::show(const registry::Snapshot& snapshot, bool live) {
    std::vector<view::tree::Node> nodes;
    if (snapshot.tool_calls > snapshot.steps.size()) {
        auto earlier = snapshot.tool_calls - snapshot.steps.size();
        nodes.push_back({{Span::text(fmt::format("⋯ {}", view::count(earlier, "earlier tool call",
                                                                     "earlier tool calls")),
                                     dim)},
                         {}});
    }
    for (const auto& step : snapshot.steps)
        nodes.push_back({rows::step(step, live), {}});
    const core::Style red{.color = core::Color::Red};
    if (snapshot.status == registry::Status::Failed && snapshot.outcome && !*snapshot.outcome) {
        nodes.push_back(
            {{Span::text("✗ ", red),
              Span::text(view::shorten(view::single_line(snapshot.outcome->error()), 60), red)},
             {}});
    } else if (snapshot.status == registry::Status::Stopped) {
        nodes.push_back({{Span::text("■ ", core::Style{.color = core::Color::Gray}),
                          Span::text("stopped", dim)},
                         {}});
    }
    details_ = {rows::meta(snapshot, live), view::tree::rows(nodes)};
}

std::unique_ptr<core::extension::tool::ToolTask> call(extension_common::tool::Title title,
                                                      Start start, Tasks tasks) {
    return std::make_unique<TurnCall>(std::move(title), std::move(start), std::move(tasks));
}

}  // namespace korvel::tasks::tools::turn
