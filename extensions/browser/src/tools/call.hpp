#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/span.hpp"
#include "core/tool.hpp"
#include "extensions/browser/src/browser.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"

// How every browser tool call runs: its body runs on a "browser-call" thread of its own and
// sends back one Done, while the agent loop polls the call at most 100 ms at a time and may
// cancel it through the call's Control.
namespace browser::tools {

namespace view = extension_common::view;

using Contents = std::vector<core::session::Content>;
// The output of a tool's work, or the message it failed with.
using Result = std::expected<Contents, std::string>;

// What a call body hands back.
struct Done {
    Result result;
    core::Spans spans;            // shown after the title once the call has ended
    std::vector<view::Row> rows;  // replace the rows given to `call` when there are any
    bool failed = false;          // shown failed although the result holds contents
};

using Body = std::move_only_function<Done(const browser::Control& control)>;

std::unique_ptr<core::extension::tool::ToolTask> call(extension_common::tool::Title title,
                                                      std::vector<view::Row> rows, Body body);

// The detail spans of a run's notes: each non-empty one on one line, cut to 80 characters and
// dim, separated by a dim " · ".
core::Spans note_spans(const std::vector<std::string>& notes);

// A Done of the result with the notes as its spans.
Done finish(Result result, const std::vector<std::string>& notes);

// The body that reads the tool's parameters from the arguments as `kind` and hands them to
// `run(parameters, control, notes)`, which returns a Result and may add notes; a parameter
// failure is the call's failure and `run` is not called.
template <class Kind, class Run>
Body body(std::string_view tool, Kind kind, nlohmann::json arguments, Run run) {
    return [tool = std::string(tool), kind, arguments = std::move(arguments),
            run = std::move(run)](const browser::Control& control) mutable -> Done {
        auto parameters = extension_common::parameters::parse(tool, kind, arguments);
        if (!parameters) return Done{std::unexpected(parameters.error().message())};
        std::vector<std::string> notes;
        Result result = run(*parameters, control, notes);
        return finish(std::move(result), notes);
    };
}

}  // namespace browser::tools
