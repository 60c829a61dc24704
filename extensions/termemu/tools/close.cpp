#include "extensions/termemu/tools/close.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/termemu/tools/call.hpp"
#include "extensions/termemu/tools/snapshot.hpp"

namespace termemu::tools::close {

namespace {

namespace json = core::json;
using core::session::ToolOutcome;

constexpr std::string_view tool_name = "termemu_close";

struct Parameters {
    std::optional<TerminalId> terminal;
};

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::optional("terminal", &Parameters::terminal, terminal_kind));

Done run(const Termemu& termemu, const nlohmann::json& arguments) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parsed) return Done{ToolOutcome::Failure{parsed.error().message()}};
    auto removed = termemu.registry->remove(id_text(parsed->terminal));
    if (!removed) return Done{ToolOutcome::Failure{removed.error().message()}};
    auto& [id, terminal] = *removed;
    terminal->terminate(termemu.close_grace);

    nlohmann::json report;
    {
        auto guard = terminal->lock();
        report = terminal->state().report();
    }
    nlohmann::json object = {{"terminal", std::to_string(id)}, {"command", terminal->command()}};
    for (const char* key : {"status", "exitCode", "signal", "error"})
        if (report.contains(key)) object[key] = report[key];
    std::string summary;
    if (report.contains("exitCode"))
        summary = fmt::format("exited {}", report["exitCode"].dump());
    else if (report.contains("signal"))
        summary = report["signal"].get<std::string>();
    std::vector<core::session::Content> contents;
    contents.emplace_back(core::session::Content::Json{std::move(object)});
    return Done{ToolOutcome::Output{std::move(contents)}, {std::move(summary)}};
}

}  // namespace

core::extension::tool::ToolInfo TermemuClose::info() const {
    return {std::string(tool_name),
            "Closes a terminal: hangs up on its program as a closed window does, kills it and "
            "what it started if they keep running, and returns how it exited.",
            {{"type", "object"},
             {"properties", {{"terminal", terminal_schema()}}},
             {"additionalProperties", false}}};
}

std::unique_ptr<core::extension::tool::ToolTask> TermemuClose::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    auto named = snapshot::terminal(arguments);
    auto text =
        named ? fmt::format("Close terminal {}", *named) : std::string("Close the terminal");
    return call(extension_common::tool::Title::from_text(U'\u22a0', text), {},
                [termemu = termemu_, arguments](const std::atomic<bool>&) {
                    return run(termemu, arguments);
                });
}

}  // namespace termemu::tools::close
