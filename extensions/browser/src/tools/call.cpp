#include "extensions/browser/src/tools/call.hpp"

#include <optional>

#include "extensions/common/src/style.hpp"
#include "extensions/common/threaded.hpp"

namespace browser::tools {

namespace {

namespace style = extension_common::style;

using core::session::ToolOutcome;

extension_common::threaded::Ended ended(Done done) {
    auto outcome = done.result ? ToolOutcome(ToolOutcome::Output{std::move(*done.result)})
                               : ToolOutcome(ToolOutcome::Failure{std::move(done.result).error()});
    std::optional<std::vector<view::Row>> rows;
    if (!done.rows.empty()) rows = std::move(done.rows);
    return {std::move(outcome), std::move(done.spans), std::move(rows), done.failed};
}

}  // namespace

std::unique_ptr<core::extension::tool::ToolTask> call(extension_common::tool::Title title,
                                                      std::vector<view::Row> rows, Body body) {
    browser::Control control;
    return extension_common::threaded::call(
        {"browser-call", "browser call"}, std::move(title), std::move(rows),
        [body = std::move(body), control]() mutable { return ended(body(control)); },
        [control] { control.cancel(); });
}

core::Spans note_spans(const std::vector<std::string>& notes) {
    std::vector<core::Spans> parts;
    for (const auto& note : notes) {
        auto line = view::single_line(note);
        if (!line.empty())
            parts.push_back({core::Span::text(view::shorten(line, 80), style::dim())});
    }
    return view::joined(std::move(parts));
}

Done finish(Result result, const std::vector<std::string>& notes) {
    return Done{std::move(result), note_spans(notes)};
}

}  // namespace browser::tools
