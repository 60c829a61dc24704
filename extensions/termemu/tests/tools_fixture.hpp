/*
 * Runs the termemu tools inside the test process, without an agent loop. Tools gathers the
 * extension's tools by name; a run invokes one of them and advances its task until an outcome
 * comes, which goes into a Ran together with the rendered view. The session and the registry live
 * as long as the Tools object, so later calls of a test see the terminals that earlier ones
 * opened.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <thread>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/termemu/termemu.hpp"

namespace termemu::tools::testing {

using core::session::ToolOutcome;

// A call run to its end, as the agent loop runs it.
struct Ran {
    ToolOutcome outcome = ToolOutcome::Failure{"not run"};
    core::Spans view;

    bool ok() const { return std::holds_alternative<ToolOutcome::Output>(outcome.kind); }
    // An outcome that is no failure gives a fixed text, so a comparison with an expected message
    // fails plainly instead of throwing.
    std::string failure() const {
        if (const auto* failed = std::get_if<ToolOutcome::Failure>(&outcome.kind))
            return failed->message;
        return "(no failure)";
    }
    // Throws std::bad_variant_access unless the call ended in an output, which is why json() and
    // screen() ask ok() first.
    const std::vector<core::session::Content>& contents() const {
        return std::get<ToolOutcome::Output>(outcome.kind).contents;
    }
    nlohmann::json json() const {
        if (!ok() || contents().empty()) return nullptr;
        return std::get<core::session::Content::Json>(contents()[0].kind).value;
    }
    // The screen is the second content, after the JSON; a call with observe set to none has just
    // the first.
    std::string screen() const {
        if (!ok() || contents().size() < 2) return "(no screen)";
        return std::get<core::session::Content::Text>(contents()[1].kind).text;
    }
    std::string shown() const { return extension_common::view::text(view); }
};

// The six tools over one registry; every terminal is closed at the end.
class Tools {
  public:
    Tools() {
        for (auto& item : termemu.extension().items)
            if (auto* tool = std::get_if<std::shared_ptr<core::extension::tool::Tool>>(&item.kind))
                tools[(*tool)->info().name] = *tool;
    }
    ~Tools() {
        for (auto& [id, terminal] : termemu.registry->take_all())
            terminal->terminate(std::chrono::seconds(1));
    }

    std::unique_ptr<core::extension::tool::ToolTask> invoke(const std::string& name,
                                                            const nlohmann::json& arguments) {
        return tools.at(name)->invoke(arguments, session);
    }

    Ran run(const std::string& name, const nlohmann::json& arguments) {
        auto task = invoke(name, arguments);
        return finish(*task);
    }

    static Ran finish(core::extension::tool::ToolTask& task) {
        // There is no sleep between rounds, so the loop relies on advance() to do the waiting. The
        // view is rendered after the last advance and so shows the finished call.
        for (;;)
            if (auto outcome = task.advance()) return Ran{std::move(*outcome), task.render()};
    }

    // Declared before the map, so it is destroyed after the tools that came from it.
    Termemu termemu;
    core::session::Session session;
    std::map<std::string, std::shared_ptr<core::extension::tool::Tool>> tools;
};

}  // namespace termemu::tools::testing
