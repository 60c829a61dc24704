#pragma once

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace fs_test {

// A workspace to change through the tools, with the session whose events feed the
// read-before-write record.
class ChangeTree : public WorkspaceTree {
  protected:
    void SetUp() override {
        WorkspaceTree::SetUp();
        now = std::chrono::system_clock::now();
    }

    // Sets the modification time to the nanosecond.
    static void set_modified(const stdfs::path& path, core::Time time) {
        stdfs::last_write_time(path, std::chrono::file_clock::from_sys(time));
        ASSERT_EQ(stdfs::last_write_time(path), std::chrono::file_clock::from_sys(time));
    }

    // A call of `tool` with the arguments that ran from `started` to `ended` with `outcome`.
    void record(std::string_view tool, const nlohmann::json& arguments, core::Time started,
                core::Time ended, core::session::ToolOutcome outcome) {
        using core::session::Event;
        using core::session::ModelResponse;
        auto id = "call" + std::to_string(session.events.size());
        session.events.emplace_back(
            started, Event::Response{ModelResponse::ToolCall{id, std::string(tool)}, {}});
        session.events.emplace_back(
            started, Event::Response{ModelResponse::ToolArguments{id, arguments.dump()}, {}});
        session.events.emplace_back(started, Event::ToolStart{id});
        session.events.emplace_back(ended, Event::ToolResult{id, std::move(outcome)});
    }

    // A successful `fs_read` of the path that started at `time`.
    void read_at(std::string_view path, core::Time time) {
        record("fs_read", {{"paths", {path}}}, time, time,
               core::session::ToolOutcome::Output{{core::session::Content::Text{"text"}}});
    }

    // What a call shows and answers, as the agent loop sees it.
    struct Call {
        std::string view;       // the rendered header and details, after the call ran
        nlohmann::json result;  // the one JSON content of an output, else null
        std::string failure;    // the failure message, else empty
        core::session::ToolOutcome outcome = core::session::ToolOutcome::NotRun{""};
    };

    Call call(core::extension::tool::Tool& tool, const nlohmann::json& arguments) {
        using core::session::ToolOutcome;
        auto task = tool.invoke(arguments, session);
        Call result;
        auto outcome = task->advance();
        EXPECT_TRUE(outcome);
        if (!outcome) return result;
        result.view = extension_common::view::text(task->render());
        if (const auto* output = std::get_if<ToolOutcome::Output>(&outcome->kind)) {
            EXPECT_EQ(output->contents.size(), 1u);
            result.result =
                std::get<core::session::Content::Json>(output->contents.at(0).kind).value;
        } else if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome->kind)) {
            result.failure = failure->message;
        }
        result.outcome = std::move(*outcome);
        return result;
    }

    // A call of a fresh tool of type `T` on the workspace.
    template <class T>
    Call call(const nlohmann::json& arguments) {
        T tool(*context);
        return call(tool, arguments);
    }

    // The rendered title of a call that has not run.
    std::string title(core::extension::tool::Tool& tool, const nlohmann::json& arguments) {
        return extension_common::view::text(tool.invoke(arguments, session)->render());
    }

    core::session::Session session;
    core::Time now;
};

}  // namespace fs_test
