#include "extensions/termemu/tools/list.hpp"

#include "extensions/common/parameters.hpp"
#include "extensions/termemu/tools/call.hpp"

namespace termemu::tools::list {

namespace {

namespace json = core::json;
using core::session::ToolOutcome;

constexpr std::string_view tool_name = "termemu_list";

struct Parameters {};

constexpr auto form = json::record<Parameters>("struct Parameters");

Done run(const Termemu& termemu, const nlohmann::json& arguments) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parsed) return Done{ToolOutcome::Failure{parsed.error().message()}};
    auto [terminals, current] = termemu.registry->all();
    nlohmann::json list = nlohmann::json::array();
    for (const auto& [id, terminal] : terminals) {
        nlohmann::json report;
        {
            auto guard = terminal->lock();
            report = terminal->state().report();
        }
        nlohmann::json entry = {{"terminal", std::to_string(id)}, {"command", terminal->command()}};
        for (const char* key : {"status", "exitCode", "signal", "rows", "columns"})
            if (report.contains(key)) entry[key] = report[key];
        if (current == id) entry["current"] = true;
        list.push_back(std::move(entry));
    }
    std::vector<core::session::Content> contents;
    contents.emplace_back(core::session::Content::Json{{{"terminals", std::move(list)}}});
    return Done{ToolOutcome::Output{std::move(contents)},
                {view::count(terminals.size(), "terminal", "terminals")}};
}

}  // namespace

core::extension::tool::ToolInfo TermemuList::info() const {
    return {std::string(tool_name),
            "Lists the open terminals with their IDs, commands, sizes, and whether their programs "
            "still run.",
            {{"type", "object"},
             {"properties", nlohmann::json::object()},
             {"additionalProperties", false}}};
}

std::unique_ptr<core::extension::tool::ToolTask> TermemuList::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    return call(extension_common::tool::Title::from_text(U'\u29c9', "List terminals"), {},
                [termemu = termemu_, arguments](const std::atomic<bool>&) {
                    return run(termemu, arguments);
                });
}

}  // namespace termemu::tools::list
