#include "extensions/web/src/tools/fetch/timed.hpp"

#include <chrono>

namespace web::tools::fetch {

namespace view = extension_common::view;

namespace {

core::Span elapsed(core::Time since, std::optional<core::Time> until) {
    core::Style dim;
    dim.dim = true;
    return core::Span::Elapsed{dim, since, until};
}

}  // namespace

Timed::Timed(extension_common::tool::Title title, core::Time started, Work work)
    : title_(std::move(title)),
      details_{{elapsed(started, std::nullopt)}, {}},
      started_(started),
      work_(std::move(work)) {}

core::Spans Timed::render() const {
    return view::call(title_.render(state_), details_);
}

std::optional<core::session::ToolOutcome> Timed::advance() {
    Work work = std::move(work_);
    work_ = nullptr;
    if (!work) {
        details_ = {};
        state_ = view::CallState::Failed;
        return core::session::ToolOutcome::NotRun{
            std::string(extension_common::tool::cancelled_reason)};
    }
    auto [outcome, spans] = work();
    details_ = {
        view::joined({std::move(spans), {elapsed(started_, std::chrono::system_clock::now())}}),
        {}};
    bool output = std::holds_alternative<core::session::ToolOutcome::Output>(outcome.kind);
    state_ = output ? view::CallState::Succeeded : view::CallState::Failed;
    return std::move(outcome);
}

}  // namespace web::tools::fetch
