/*
 * Wraps the work of a changing tool in a task and, once the work has run, splits its result into
 * the outcome for the model and the details for the view.
 */
#include "extensions/fs/src/tools/change.hpp"

#include <utility>
#include <vector>

namespace fs::tools {

std::unique_ptr<core::extension::tool::ToolTask> change_task(extension_common::tool::Title title,
                                                             ChangeWork work) {
    using core::session::ToolOutcome;
    // The lambda is mutable because `ChangeWork` has no const in its signature and so can only be
    // called through a non-const object.
    return extension_common::tool::detailed(
        std::move(title), {},
        [work =
             std::move(work)]() mutable -> std::pair<ToolOutcome, extension_common::view::Details> {
            auto change = work();
            if (!change) return {ToolOutcome::Failure{std::move(change).error()}, {}};
            std::vector<core::session::Content> contents;
            contents.emplace_back(core::session::Content::Json{std::move(change->result)});
            return {ToolOutcome::Output{std::move(contents)}, std::move(change->details)};
        });
}

}  // namespace fs::tools
