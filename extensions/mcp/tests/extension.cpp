/*
 * Runs one tool from its name to its outcome: call() looks the tool up, invokes it, takes the
 * title from the task's first rendering and then advances the task until it ends.
 */
#include "extensions/mcp/tests/extension.hpp"

#include <gtest/gtest.h>

#include "extensions/common/view.hpp"

namespace mcp::tests {

Called call(const core::extension::Extension& extension, const std::string& name,
            const nlohmann::json& arguments) {
    for (const auto& tool : tools_of(extension)) {
        if (tool->info().name != name) continue;
        core::session::Session session{{}, {}, std::chrono::system_clock::now()};
        auto task = tool->invoke(arguments, session);
        // The spinner before the title shows no text, nor the time taken after " · ".
        std::string title = extension_common::view::text(task->render());
        title.erase(0, title.find_first_not_of(' '));
        if (auto taken = title.rfind(" \u00b7 "); taken != std::string::npos) title.erase(taken);
        // The loop has no limit of its own, so a task that never gives an outcome hangs the test.
        for (;;)
            if (auto outcome = task->advance()) return {title, std::move(*outcome)};
    }
    // The test is marked as failed but goes on, so the caller still gets a usable value.
    ADD_FAILURE() << "no tool " << name;
    return {"", core::session::ToolOutcome::Failure{"no such tool"}};
}

}  // namespace mcp::tests
