#include "extensions/termemu/tools/resize.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/termemu/tools/call.hpp"
#include "extensions/termemu/tools/snapshot.hpp"

namespace termemu::tools::resize {

namespace {

namespace json = core::json;
using core::session::ToolOutcome;
using emulator::Clock;

constexpr std::string_view tool_name = "termemu_resize";
constexpr std::uint16_t most_rows = 500;
constexpr std::uint16_t most_columns = 1000;

struct Parameters {
    Count rows = 0;
    Count columns = 0;
    std::optional<TerminalId> terminal;
    Observe observe = Observe::Snapshot;
};

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::required("rows", &Parameters::rows, count_kind),
    json::required("columns", &Parameters::columns, count_kind),
    json::optional("terminal", &Parameters::terminal, terminal_kind),
    json::defaulted("observe", &Parameters::observe, observe_kind));

Done failed(std::string message) {
    return Done{ToolOutcome::Failure{std::move(message)}};
}

Done run(const Termemu& termemu, const nlohmann::json& arguments,
         const std::atomic<bool>& interrupt) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parsed) return failed(parsed.error().message());
    auto& p = *parsed;
    if (p.rows < 1 || p.rows > most_rows || p.columns < 1 || p.columns > most_columns)
        return failed(fmt::format("rows must be between 1 and {}, and columns between 1 and {}",
                                  most_rows, most_columns));
    auto found = termemu.registry->get(id_text(p.terminal));
    if (!found) return failed(found.error().message());
    auto& [id, terminal] = *found;
    auto start = Clock::now();
    if (auto resized = terminal->resize(p.rows, p.columns); !resized)
        return failed(resized.error().message());
    if (auto settled = settle(*terminal, termemu, start, interrupt); !settled)
        return failed(settled.error().message());
    return Done{ToolOutcome::Output{observe(id, *terminal, p.observe == Observe::Snapshot, {})}};
}

bool whole(const nlohmann::json& arguments, const char* key) {
    auto found = arguments.find(key);
    return found != arguments.end() &&
           (found->is_number_unsigned() ||
            (found->is_number_integer() && found->get<std::int64_t>() >= 0));
}

}  // namespace

core::extension::tool::ToolInfo TermemuResize::info() const {
    nlohmann::json properties = {
        {"rows",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", most_rows},
          {"description", "New height of the terminal."}}},
        {"columns",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", most_columns},
          {"description", "New width of the terminal."}}},
        {"terminal", terminal_schema()},
        {"observe", observe_schema()},
    };
    return {std::string(tool_name),
            "Resizes a terminal, which tells its program as a resized window does, and returns "
            "the screen once the program has redrawn.",
            {{"type", "object"},
             {"properties", std::move(properties)},
             {"required", {"rows", "columns"}},
             {"additionalProperties", false}}};
}

std::unique_ptr<core::extension::tool::ToolTask> TermemuResize::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    auto named = snapshot::terminal(arguments);
    auto which = named ? fmt::format("terminal {}", *named) : std::string("the terminal");
    auto text = fmt::format("Resize {}", which);
    if (arguments.is_object() && whole(arguments, "columns") && whole(arguments, "rows"))
        text = fmt::format("Resize {} to {}×{}", which, arguments["columns"].dump(),
                           arguments["rows"].dump());
    return call(extension_common::tool::Title::from_text(U'\u2922', text), {},
                [termemu = termemu_, arguments](const std::atomic<bool>& interrupt) {
                    return run(termemu, arguments, interrupt);
                });
}

}  // namespace termemu::tools::resize
