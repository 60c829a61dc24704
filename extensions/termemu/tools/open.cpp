#include "extensions/termemu/tools/open.hpp"

#include <fmt/format.h>

#include <system_error>

#include "core/text.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/workspace.hpp"
#include "extensions/termemu/tools/call.hpp"

namespace termemu::tools::open {

namespace {

namespace json = core::json;
namespace stdfs = std::filesystem;
using core::session::ToolOutcome;
using emulator::Clock;

constexpr std::string_view tool_name = "termemu_open";
constexpr std::uint16_t most_rows = 500;
constexpr std::uint16_t most_columns = 1000;

struct Parameters {
    std::string command;
    std::optional<Count> rows;
    std::optional<Count> columns;
    std::optional<std::string> workdir;
    std::map<std::string, std::string> env;
    std::optional<std::string> waitFor;
    std::uint64_t timeoutMs = 10000;
    Observe observe = Observe::Snapshot;
};

constexpr auto form = json::record<Parameters>(
    "struct Parameters",
    json::required("command", &Parameters::command, extension_common::parameters::system_text),
    json::defaulted("rows", &Parameters::rows,
                    extension_common::parameters::lenient_optional(json::u16)),
    json::defaulted("columns", &Parameters::columns,
                    extension_common::parameters::lenient_optional(json::u16)),
    json::optional("workdir", &Parameters::workdir, extension_common::parameters::system_text),
    json::defaulted("env", &Parameters::env, json::map_of(json::text)),
    json::optional("waitFor", &Parameters::waitFor, json::text),
    json::defaulted("timeoutMs", &Parameters::timeoutMs, millis_kind),
    json::defaulted("observe", &Parameters::observe, observe_kind));

Done failed(std::string message, std::vector<std::string> summary = {}) {
    return Done{ToolOutcome::Failure{std::move(message)}, std::move(summary)};
}

Done run(const Termemu& termemu, const nlohmann::json& arguments,
         const std::optional<stdfs::path>& workspace, const std::atomic<bool>& interrupt) {
    auto parsed = extension_common::parameters::parse(tool_name, form, arguments);
    if (!parsed) return failed(parsed.error().message());
    auto& p = *parsed;
    std::uint16_t rows = p.rows.value_or(24);
    std::uint16_t columns = p.columns.value_or(80);
    if (rows < 1 || rows > most_rows || columns < 1 || columns > most_columns)
        return failed(fmt::format("rows must be between 1 and {}, and columns between 1 and {}",
                                  most_rows, most_columns));
    auto limit = timeout(p.timeoutMs);
    if (!limit) return failed(limit.error().message());
    if (core::text::is_blank(p.command)) return failed("command cannot be empty");
    auto directory = workdir(workspace, p.workdir);
    if (!directory) return failed(directory.error().message());
    if (auto env = validate_env(p.env); !env) return failed(env.error().message());

    auto start = Clock::now();
    auto spawned = emulator::Emulator::spawn({p.command, *directory, p.env, rows, columns});
    if (!spawned) return failed(spawned.error().message());
    auto [id, terminal] = termemu.registry->add(std::move(*spawned));
    std::vector<std::string> summary = {fmt::format("terminal {}", id),
                                        fmt::format("{}×{}", columns, rows)};

    nlohmann::json extra = nlohmann::json::object();
    if (p.waitFor) {
        auto waited = Condition{p.waitFor, std::nullopt, false}.wait(*terminal, *limit, interrupt);
        if (!waited) extra["waitFailed"] = waited.error().message();
    } else {
        // Until the program is heard from: something on the screen, its exit, or output since
        // the start, which the spawn instant already is; the settle then decides.
        auto heard = terminal->wait<bool>(
            Clock::now() + std::min<Clock::duration>(termemu.settle_limit, *limit), interrupt,
            [start](emulator::State& state) -> std::optional<bool> {
                if (state.exit || state.output_at > start ||
                    !core::text::is_blank(state.parser->text()))
                    return true;
                return std::nullopt;
            });
        if (!heard) return failed(heard.error().message(), std::move(summary));
    }
    if (auto settled = settle(*terminal, termemu, start, interrupt); !settled)
        return failed(settled.error().message(), std::move(summary));
    return Done{ToolOutcome::Output{observe(id, *terminal, p.observe == Observe::Snapshot, extra)},
                std::move(summary)};
}

}  // namespace

core::extension::tool::ToolInfo TermemuOpen::info() const {
    nlohmann::json properties = {
        {"command",
         {{"type", "string"},
          {"description", "Bash command to run in the terminal, such as `htop` or `cargo run`."}}},
        {"rows",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", most_rows},
          {"default", 24},
          {"description", "Height of the terminal."}}},
        {"columns",
         {{"type", "integer"},
          {"minimum", 1},
          {"maximum", most_columns},
          {"default", 80},
          {"description", "Width of the terminal."}}},
        {"workdir",
         {{"type", "string"},
          {"description",
           "Working directory, relative to the workspace; defaults to the workspace."}}},
        {"env",
         {{"type", "object"},
          {"additionalProperties", {{"type", "string"}}},
          {"description",
           "Environment variables added to or overriding the inherited environment; `TERM` is "
           "`xterm-256color` unless set here."}}},
        {"waitFor",
         {{"type", "string"},
          {"description",
           "Text to wait for on the screen before returning, such as a prompt that tells the app "
           "is ready."}}},
        {"timeoutMs", timeout_schema("Time to wait for `waitFor`.")},
        {"observe", observe_schema()},
    };
    return {std::string(tool_name),
            "Starts a command in a new emulated xterm terminal of a given size, such as a TUI app "
            "to test, waits for it to draw, and returns the terminal's ID and state with a "
            "textual snapshot of its screen.",
            {{"type", "object"},
             {"properties", std::move(properties)},
             {"required", {"command"}},
             {"additionalProperties", false}}};
}

std::unique_ptr<core::extension::tool::ToolTask> TermemuOpen::invoke(
    const nlohmann::json& arguments, const core::session::Session& session) {
    std::string text = "Open a terminal";
    if (arguments.is_object()) {
        auto command = arguments.find("command");
        if (command != arguments.end() && command->is_string())
            text = fmt::format("Open {}", title_part(command->get<std::string>()));
    }
    std::optional<stdfs::path> workspace;
    if (const auto* current = extension_common::workspace::current(session))
        workspace = current->directory;
    return call(extension_common::tool::Title::from_text(U'\u25a3', text), {},
                [termemu = termemu_, arguments, workspace](const std::atomic<bool>& interrupt) {
                    return run(termemu, arguments, workspace, interrupt);
                });
}

core::Result<stdfs::path> workdir(const std::optional<stdfs::path>& workspace,
                                  const std::optional<std::string>& workdir) {
    stdfs::path path;
    if (workspace && workdir) {
        path = *workspace / *workdir;
    } else if (workspace) {
        path = *workspace;
    } else if (workdir) {
        path = *workdir;
    } else {
        std::error_code error;
        path = stdfs::current_path(error);
        if (error)
            return core::fail(
                fmt::format("failed to read the current directory: {}", error.message()));
    }
    std::error_code error;
    if (!stdfs::is_directory(path, error))
        return core::fail(fmt::format("workdir `{}` is not a directory", path.string()));
    return path;
}

core::Result<void> validate_env(const std::map<std::string, std::string>& env) {
    for (const auto& [name, value] : env) {
        bool bad = name.empty() || name.find('=') != std::string::npos ||
                   name.find('\0') != std::string::npos || value.find('\0') != std::string::npos;
        if (bad) return core::fail(fmt::format("environment variable `{}` is invalid", name));
    }
    return {};
}

}  // namespace termemu::tools::open
