#include "extensions/termemu/tools/snapshot.hpp"

#include <fmt/format.h>

#include "extensions/common/parameters.hpp"
#include "extensions/termemu/tools/call.hpp"

namespace termemu::tools::snapshot {

namespace {

namespace json = core::json;
using core::session::ToolOutcome;
using emulator::Clock;

constexpr std::string_view tool_name = "termemu_snapshot";
constexpr std::uint64_t most_scrollback = 1000;

struct Parameters {
    std::optional<TerminalId> terminal;
    std::uint64_t scrollback = 0;
    std::optional<std::string> waitFor;
    std::optional<std::string> waitForGone;
    bool waitForExit = false;
    std::uint64_t timeoutMs = 10000;
};

constexpr auto form = json::record<Parameters>(
    "struct Parameters", json::optional("terminal", &Parameters::terminal, terminal_kind),
    json::defaulted("scrollback", &Parameters::scrollback,
                    extension_common::parameters::lenient(json::u64)),
    json::optional("waitFor", &Parameters::waitFor, json::text),
    json::optional("waitForGone", &Parameters::waitForGone, json::text),
    json::defaulted("waitForExit", &Parameters::waitForExit,
                    extension_common::parameters::lenient(json::flag)),
    json::defaulted("timeoutMs", &Parameters::timeoutMs, millis_kind));

Done failed(std::string message) {
    return Done{ToolOutcome::Failure{std::move(message)}};
}

Done run(const Termemu& termemu, const nlohmann::json& arguments,
         const std::atomic<bool>& interrupt) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parsed) return failed(parsed.error().message());
    auto& p = *parsed;
    auto limit = timeout(p.timeoutMs);
    if (!limit) return failed(limit.error().message());
    if (p.scrollback > most_scrollback)
        return failed(fmt::format("scrollback must be at most {}", most_scrollback));
    auto found = termemu.registry->get(id_text(p.terminal));
    if (!found) return failed(found.error().message());
    auto& [id, terminal] = *found;

    std::optional<std::string> wait_failed;
    if (p.waitFor || p.waitForGone || p.waitForExit) {
        Condition condition{p.waitFor, p.waitForGone, p.waitForExit};
        if (auto waited = condition.wait(*terminal, *limit, interrupt); !waited)
            wait_failed = waited.error().message();
        if (auto settled = settle(*terminal, termemu, Clock::now(), interrupt); !settled)
            return failed(settled.error().message());
    }

    nlohmann::json object;
    std::string text;
    std::size_t count = 0;
    {
        auto guard = terminal->lock();
        const auto& state = terminal->state();
        object = state.report();
        object["terminal"] = std::to_string(id);
        if (wait_failed) object["waitFailed"] = *wait_failed;
        auto lines = screen_lines(state, p.scrollback);
        count = lines.size();
        for (const auto& line : lines)
            text += (text.empty() ? "" : "\n") + line;
    }
    std::vector<core::session::Content> contents;
    contents.emplace_back(core::session::Content::Json{std::move(object)});
    contents.emplace_back(core::session::Content::Text{std::move(text)});
    return Done{ToolOutcome::Output{std::move(contents)}, {view::count(count, "line", "lines")}};
}

}  // namespace

core::extension::tool::ToolInfo TermemuSnapshot::info() const {
    nlohmann::json properties = {
        {"terminal", terminal_schema()},
        {"scrollback",
         {{"type", "integer"},
          {"minimum", 0},
          {"maximum", most_scrollback},
          {"default", 0},
          {"description",
           "Rows that scrolled off above the screen to include, numbered back from -1."}}},
        {"waitFor",
         {{"type", "string"}, {"description", "Wait until the screen shows this text."}}},
        {"waitForGone",
         {{"type", "string"},
          {"description", "Wait until the screen no longer shows this text, such as a spinner."}}},
        {"waitForExit", {{"type", "boolean"}, {"description", "Wait until the program exits."}}},
        {"timeoutMs", timeout_schema("Time to wait for the conditions.")},
    };
    return {std::string(tool_name),
            "Returns a textual snapshot of the screen of a terminal, one numbered line per row, "
            "with the state of its program, cursor, and modes, optionally after waiting until "
            "text appears or disappears or the program exits.",
            {{"type", "object"},
             {"properties", std::move(properties)},
             {"additionalProperties", false}}};
}

std::unique_ptr<core::extension::tool::ToolTask> TermemuSnapshot::invoke(
    const nlohmann::json& arguments, const core::session::Session&) {
    auto named = terminal(arguments);
    auto text =
        named ? fmt::format("Snapshot terminal {}", *named) : std::string("Snapshot the terminal");
    return call(extension_common::tool::Title::from_text(U'\u2263', text), {},
                [termemu = termemu_, arguments](const std::atomic<bool>& interrupt) {
                    return run(termemu, arguments, interrupt);
                });
}

std::optional<std::string> terminal(const nlohmann::json& arguments) {
    if (!arguments.is_object()) return std::nullopt;
    auto found = arguments.find("terminal");
    if (found == arguments.end()) return std::nullopt;
    if (found->is_number()) return found->dump();
    if (found->is_string()) return found->get<std::string>();
    return std::nullopt;
}

}  // namespace termemu::tools::snapshot
