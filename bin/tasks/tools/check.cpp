/*
 * Implements the two tools that take just a task ID: one reports the state of a task, the other
 * stops it. Both go through one helper that reads the ID, builds the title and prepares the work,
 * and they differ only in their texts and in the registry function they hand over. That function
 * gives back a view whose JSON becomes the output for the model and whose snapshot becomes the row
 * for display.
 */
#include "bin/tasks/tools/check.hpp"

#include <functional>

#include <fmt/format.h>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/rows.hpp"
#include "bin/tasks/tools/task_id.hpp"
#include "extensions/common/tool.hpp"

namespace korvel::tasks::tools {

namespace {

using core::session::ToolOutcome;
using extension_common::tool::Title;
namespace view = extension_common::view;

using Look = std::function<Answer<registry::View>(registry::Registry&, std::uint64_t)>;

// A call that resolves the task, then looks at it with `look`.
std::unique_ptr<core::extension::tool::ToolTask> call(std::string_view tool, char32_t icon,
                                                      std::string_view verb,
                                                      std::string_view fallback,
                                                      const nlohmann::json& arguments, Tasks tasks,
                                                      Look look) {
    // An error in the arguments is kept, not returned: the title falls back to a fixed text, and
    // the failure is reported when the work runs.
    auto parameters = TaskId::read(tool, arguments);
    auto title =
        parameters ? Title(icon, std::string(verb),
                           {core::Span::text(fmt::format(" task #{}", shown(parameters->task_id)))})
                   : Title::from_text(icon, fallback);
    // The title has to be built before this, since the parameters are moved into the work. The
    // work owns all it needs and refers to nothing in this call, so it can outlive it.
    auto work = [parameters = std::move(parameters), tasks = std::move(tasks),
                 look = std::move(look)]() -> std::pair<ToolOutcome, view::Details> {
        if (!parameters) return {ToolOutcome::Failure{parameters.error().render()}, {}};
        auto& registry = tasks.registry();
        // Turns the text of the ID into a number, or into an error such as "task `one` does not
        // exist", which becomes the failure as it is.
        auto number = registry.find(parameters->task_id);
        if (!number) return {ToolOutcome::Failure{std::move(number.error())}, {}};
        auto seen = look(registry, *number);
        if (!seen) return {ToolOutcome::Failure{std::move(seen.error())}, {}};
        // Only the JSON is moved out of the view, so its snapshot is still intact for the row. The
        // false makes the row a frozen one, with a fixed elapsed time, because it records a single
        // moment.
        return {ToolOutcome::Output{{core::session::Content::Json{std::move(seen->json)}}},
                {{}, rows::tasks({seen->snapshot}, false)}};
    };
    return extension_common::tool::detailed(std::move(title), {}, std::move(work));
}

}  // namespace

namespace check {

core::extension::tool::ToolInfo Check::info() const {
    return {"task_status",
            "Returns the state of a task without waiting: `running`, `stopping`, `completed`, "
            "`failed`, or `stopped`, with its progress, and its result or error once it has "
            "finished.",
            TaskId::schema(), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Check::invoke(const nlohmann::json& arguments,
                                                               const core::session::Session&) {
    // status() reports the task as it is at this moment, so a running one comes back as "running"
    // without a result.
    return call(
        "task_status", U'◉', "Check", "Check a task", arguments, tasks_,
        [](registry::Registry& registry, std::uint64_t number) { return registry.status(number); });
}

}  // namespace check

namespace stop {

core::extension::tool::ToolInfo Stop::info() const {
    return {"task_stop",
            "Stops a task with the tasks that it started. It stops after the tool it runs "
            "returns, so it is `stopping` until then, and `task_send` can continue it later.",
            TaskId::schema(), false};
}

std::unique_ptr<core::extension::tool::ToolTask> Stop::invoke(const nlohmann::json& arguments,
                                                              const core::session::Session&) {
    // stop() returns a view too, so the output has the same shape as a status check. A task that
    // has already ended keeps its state: a completed one still reports "completed" and its result.
    return call(
        "task_stop", U'■', "Stop", "Stop a task", arguments, tasks_,
        [](registry::Registry& registry, std::uint64_t number) { return registry.stop(number); });
}

}  // namespace stop

}  // namespace korvel::tasks::tools
