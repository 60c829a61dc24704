#pragma once

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/browser/src/tools/call.hpp"
#include "extensions/browser/src/tools/context.hpp"
#include "extensions/browser/tests/page_fixture.hpp"

// Driving a browser tool as the agent loop does: `invoke`, then `advance` until the outcome.
namespace browser::testing {

class ToolTest : public PageTest {
  protected:
    static core::session::ToolOutcome run(core::extension::tool::Tool& tool, const json& arguments,
                                          const core::session::Session& session = {}) {
        auto task = tool.invoke(arguments, session);
        auto deadline = page::Clock::now() + 90s;
        while (page::Clock::now() < deadline)
            if (auto outcome = task->advance()) return std::move(*outcome);
        ADD_FAILURE() << "the call did not end";
        return core::session::ToolOutcome{core::session::ToolOutcome::NotRun{"timed out"}};
    }

    // The contents of an output, or a failure of the test.
    static tools::Contents output(const core::session::ToolOutcome& outcome) {
        if (const auto* done = std::get_if<core::session::ToolOutcome::Output>(&outcome.kind))
            return done->contents;
        if (const auto* failed = std::get_if<core::session::ToolOutcome::Failure>(&outcome.kind))
            ADD_FAILURE() << "the call failed: " << failed->message;
        else
            ADD_FAILURE() << "the call did not run";
        return {};
    }
    static std::string failure_of(const core::session::ToolOutcome& outcome) {
        if (const auto* failed = std::get_if<core::session::ToolOutcome::Failure>(&outcome.kind))
            return failed->message;
        return "no failure";
    }

    // The dim texts of a task's header after its title.
    static std::vector<std::string> notes(core::extension::tool::ToolTask& task) {
        std::vector<std::string> texts;
        for (const auto& span : task.render())
            if (const auto* plain = std::get_if<core::Span::Text>(&span.kind);
                plain && plain->style.dim)
                texts.push_back(plain->text);
        return texts;
    }
    // The outcome of a call and the dim texts after its title.
    static std::pair<core::session::ToolOutcome, std::vector<std::string>> noted(
        core::extension::tool::Tool& tool, const json& arguments) {
        auto task = tool.invoke(arguments, {});
        for (;;)
            if (auto outcome = task->advance()) return {std::move(*outcome), notes(*task)};
    }

    static json json_of(const tools::Contents& contents, std::size_t index = 0) {
        if (index >= contents.size()) return nullptr;
        const auto* found = std::get_if<core::session::Content::Json>(&contents[index].kind);
        return found ? found->value : json(nullptr);
    }
    static std::string text_of(const tools::Contents& contents, std::size_t index) {
        if (index >= contents.size()) return "(none)";
        const auto* found = std::get_if<core::session::Content::Text>(&contents[index].kind);
        return found ? found->text : "(not a text)";
    }

    // A new tab showing the page, released and made the current tab.
    static std::uint32_t current(const std::string& path, std::string html) {
        auto number = show(path, std::move(html)).number();
        tools::make_current(*running_, number);
        return number;
    }
};

}  // namespace browser::testing
