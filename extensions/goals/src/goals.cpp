/*
 * Assembles the extension: the instructions first, then the three tools, the command and the
 * widget, all put into one list of items. The tools share one `Kept`, so what one of them syncs
 * from the session is there for the others.
 */
#include "extensions/goals/src/goals.hpp"

#include <memory>
#include <string>

#include "extensions/goals/src/commands/checklist.hpp"
#include "extensions/goals/src/tools/create.hpp"
#include "extensions/goals/src/tools/list.hpp"
#include "extensions/goals/src/tools/update.hpp"
#include "extensions/goals/src/widgets/progress.hpp"

namespace goals {

// The tool names in this text must stay equal to the names that the tools go by and that
// replay.cpp looks for in recorded calls.
const std::string_view instructions =
    R"(Track multi-step work with the `goal_*` tools; the user follows your progress through them, so keep them in sync with your work. Create a goal for each step in one `goal_create` call. Mark the goal that you work on `working`, and mark it `completed` as soon as its step is done, before you start the next one; marking another goal `working` only moves the previous one to `in_progress` and never completes it. When the plan changes, add the new steps, mark the dropped ones `cancelled`, and mark a goal that cannot go on `blocked` with a `note`.

Goals change only when a `goal_*` call succeeds; fix and repeat one that failed. When you are unsure of the IDs or statuses, such as after an interruption or in a later turn, call `goal_list` rather than relying on memory, and continue the existing goals instead of creating them again. Before your final answer, make sure that every finished goal is `completed` and that only unfinished goals stay `working` or `in_progress`.)";

core::extension::Extension Goals::extension() {
    using core::extension::ExtensionType;
    core::extension::Extension extension{"goals", "A unified system of goals and todos.", {}};
    auto& items = extension.items;
    items.emplace_back(ExtensionType::Instructions{std::string(instructions)});
    // Made anew on each call of `extension`, so two extensions never share goals or a lock; the
    // tools' shared pointers keep it alive after this function returns.
    auto kept = std::make_shared<kept::Kept>();
    std::shared_ptr<core::extension::tool::Tool> tools[] = {
        std::make_shared<tools::create::Create>(kept),
        std::make_shared<tools::update::Update>(kept), std::make_shared<tools::list::List>(kept)};
    for (auto& tool : tools)
        items.emplace_back(std::move(tool));
    // The command gets no `kept`: it replays the session passed to it, so it neither waits for
    // that lock nor depends on what the tools have synced.
    std::shared_ptr<core::extension::command::Command> command =
        std::make_shared<commands::checklist::Checklist>();
    items.emplace_back(std::move(command));
    std::shared_ptr<core::extension::widget::Widget> widget =
        std::make_shared<widgets::progress::Progress>();
    items.emplace_back(std::move(widget));
    return extension;
}

}  // namespace goals
