/*
 * Builds the tool set of a conversation in two stages, so that it is usable before the MCP servers
 * are connected. `prepare_with` loads the instructions and extensions and calls `assemble` for a
 * first set; if there are servers to connect or report, it also returns a `Pending` with the same
 * extensions. `Pending::connect` fills in the MCP state, and `Pending::tools` assembles again from
 * it. `select_with` runs both stages in a row. The callbacks placed in the set share the jobs,
 * terminals and browser of the extensions they came from.
 */
#include "bin/tools/tools.hpp"

#include <fmt/format.h>

#include "bin/agent/system.hpp"
#include "bin/console/output.hpp"
#include "bin/tasks/widget.hpp"
#include "bin/tools/runner.hpp"
#include "core/text.hpp"
#include "extensions/browser/src/browser.hpp"
#include "extensions/fs/src/widgets/directory.hpp"
#include "extensions/status/src/status.hpp"
#include "extensions/termemu/registry.hpp"
#include "extensions/terminal/jobs.hpp"
#include "instructions/instructions.hpp"

namespace korvel::tools {

namespace {

using core::extension::Extension;

// An absent list turns the tools off, while a present but empty one still selects `All`.
Sources sources_of(const std::optional<std::vector<std::filesystem::path>>& files) {
    if (files) return Sources::All{*files};
    return Sources::None{};
}

// Without tools only the instructions and the status extension remain; nothing can start tasks.
Tools no_tools(const core::session::Workspace& workspace, std::optional<std::string> instructions) {
    std::vector<Extension> extensions;
    extensions.push_back(::instructions::Instructions{std::move(instructions)}.extension());
    extensions.push_back(::status::Status::extension());
    Tools tools{{},
                Contributions::collect(extensions).commands,
                agent::system::resolve(extensions),
                {},
                {},
                {},
                tasks::Tasks::with(nullptr, 0, std::nullopt, {}, nullptr)};
    // The directory is copied into the callback, which can run after the `workspace` reference has
    // ended.
    tools.widgets = [directory = workspace.directory] {
        return arrange({::status::Status::extension()},
                       std::make_shared<::fs::widgets::directory::Directory>(directory));
    };
    return tools;
}

}  // namespace

modes::settings::Names names(const agent::Tools& tools) {
    modes::settings::Names out;
    out.reserve(tools.size());
    for (const auto& tool : tools)
        out.push_back(tool->info().name);
    return out;
}

// With status widgets a, b, c, another extension's x and the given w, the result is a, b, w, x, c.
// A single status widget lands at the end, and without any the bar starts with w.
Widgets arrange(const std::vector<Extension>& extensions,
                std::shared_ptr<core::extension::widget::Widget> widget) {
    Widgets status;
    Widgets others;
    for (const auto& extension : extensions) {
        auto& side = extension.name == "status" ? status : others;
        for (const auto& item : extension.items)
            if (const auto* found =
                    std::get_if<std::shared_ptr<core::extension::widget::Widget>>(&item.kind))
                side.push_back(*found);
    }
    Widgets arranged;
    // The check for emptiness is needed because `end() - 1` has no meaning on an empty vector.
    if (!status.empty()) arranged.assign(status.begin(), status.end() - 1);
    arranged.push_back(std::move(widget));
    arranged.insert(arranged.end(), others.begin(), others.end());
    if (!status.empty()) arranged.push_back(status.back());
    return arranged;
}

// The order matters: the tasks need the runner, and the extensions are listed with a pointer to
// the tasks, so that both exist before any tool is collected.
Tools assemble(const core::session::Workspace& workspace, const Extensions& extensions) {
    auto runner = std::make_shared<runner::Runner>(extensions, workspace);
    auto tasks = tasks::Tasks::with(std::move(runner), 0, std::nullopt, {}, nullptr);
    auto list = extensions.all(&tasks);
    auto contributions = Contributions::collect(list);

    Tools tools{{},   std::move(contributions.commands), agent::system::resolve(list), {}, {}, {},
                tasks};
    for (auto& [tool, extension] : contributions.tools) {
        // The name is copied because the tool is moved into the list at the end of the loop body.
        // Should two tools share a name, the later one's group and origin replace the earlier
        // one's, though both stay in the list.
        std::string name = tool->info().name;
        const std::string* server = toggles::server(extension, name, extensions.mcp_servers);
        tools.groups.insert_or_assign(name,
                                      toggles::group(extension, name, extensions.mcp_servers));
        tools.origins.insert_or_assign(
            name, toggles::Origin{extension, server ? std::optional(*server) : std::nullopt});
        tools.tools.push_back(std::move(tool));
    }
    // The callback holds its own copies of the extensions and tasks, so it does not depend on the
    // arguments of `assemble`. It lists the extensions without tasks, as it only wants their
    // widgets.
    tools.widgets = [extensions, tasks] {
        return arrange(extensions.all(nullptr),
                       std::make_shared<korvel::tasks::widget::Running>(tasks));
    };
    auto jobs = extensions.terminal.context.jobs;
    auto terminals = extensions.termemu.registry;
    auto browser = extensions.browser;
    tools.working = [jobs, terminals] {
        // Either registry may be null. Jobs count as working while fewer have ended than exist,
        // say 2 of 3.
        if (jobs) {
            auto [ended, all] = jobs->progress(jobs->ids());
            if (ended < all) return true;
        }
        if (!terminals) return false;
        // A terminal whose program exited is finished work: its screen is only kept to read.
        for (const auto& [id, emulator] : terminals->all().first) {
            // The emulator stays locked while its state is read.
            auto guard = emulator->lock();
            if (!emulator->state().exit) return true;
        }
        return false;
    };
    // Whether servers are configured is fixed here, at assembly, whereas the browser is looked at
    // on each call of `holding`.
    bool servers = !extensions.mcp_servers.empty();
    tools.holding = [servers, browser] {
        return servers || (browser.shared() && browser.shared()->current() != nullptr);
    };
    // Jobs go first, then the terminals one by one, then the browser. The results of `release` and
    // `close` are discarded, so an error reported by one does not keep the rest from being ended.
    tools.end = [jobs, terminals, browser] {
        if (jobs) jobs->stop_all(jobs->ids());
        if (terminals)
            for (auto& [id, emulator] : terminals->all().first) {
                emulator->terminate(std::chrono::seconds(2));
                (void)emulator->release(std::chrono::milliseconds(500));
            }
        (void)browser.close();
    };
    tools.jobs = jobs;
    tools.terminals = terminals;
    return tools;
}

// Must run before `tools`, which reads the state stored here. The set assembled in the loop is
// thrown away; it only supplies the names that the servers' tools may not take.
std::vector<std::string> Pending::connect() {
    std::set<std::string> reserved;
    for (const auto& tool : assemble(workspace, extensions).tools)
        reserved.insert(tool->info().name);
    auto connected = ::mcp::Mcp::connect(mcp, reserved, skipped);
    extensions.mcp = std::move(connected.state);
    // Clearing first keeps a repeated call from listing servers twice. The names come from the
    // configuration, not from the outcome of connecting.
    extensions.mcp_servers.clear();
    for (const auto& server : mcp.servers())
        extensions.mcp_servers.push_back(server.name);
    std::vector<std::string> warnings;
    for (const auto& warning : connected.warnings)
        warnings.push_back(warning.display());
    return warnings;
}

// Assembles anew because the set made in `prepare_with` predates the MCP state.
Tools Pending::tools() && {
    return assemble(workspace, extensions);
}

// Without pending work the value is returned as it is, so a second call changes nothing. Otherwise
// the servers' warnings follow those from preparing.
Prepared Prepared::connect() && {
    if (!pending) return std::move(*this);
    auto warnings_of_servers = pending->connect();
    warnings.insert(warnings.end(), warnings_of_servers.begin(), warnings_of_servers.end());
    Tools connected = std::move(*pending).tools();
    return Prepared{std::move(connected), std::move(warnings), std::nullopt};
}

// The instructions are read before the sources are looked at, so an unreadable file fails even a
// set without tools.
core::Result<Prepared> prepare_with(const core::session::Workspace& workspace,
                                    const Sources& sources, const ::mcp::approvals::Asker& asker) {
    auto instructions = ::instructions::Instructions::load(workspace.directory);
    if (!instructions)
        return core::fail(
            fmt::format("failed to read `AGENTS.md`: {}", instructions.error().render()));
    std::vector<std::string> warnings;
    if (instructions->warning) warnings.push_back(std::move(*instructions->warning));
    if (std::holds_alternative<Sources::None>(sources.kind))
        return Prepared{no_tools(workspace, std::move(instructions->text)), std::move(warnings),
                        std::nullopt};

    auto loaded = TRY(Extensions::load(workspace.directory, std::move(instructions->text), sources,
                                       warnings, asker));
    // Has to come before the extensions are moved into `pending` below.
    Tools tools = assemble(workspace, loaded.extensions);
    std::optional<Pending> pending;
    // Skipped servers alone also call for a `Pending`, since its `connect` is what turns them into
    // warnings.
    if (!loaded.mcp.servers().empty() || !loaded.skipped.empty())
        pending = Pending{workspace, std::move(loaded.extensions), std::move(loaded.mcp),
                          std::move(loaded.skipped)};
    return Prepared{std::move(tools), std::move(warnings), std::move(pending)};
}

core::Result<Prepared> prepare(const core::session::Workspace& workspace,
                               const std::optional<std::vector<std::filesystem::path>>& files) {
    return prepare_with(workspace, sources_of(files));
}

core::Result<Tools> select_with(const core::session::Workspace& workspace, const Sources& sources) {
    auto prepared = TRY(prepare_with(workspace, sources));
    Prepared connected = std::move(prepared).connect();
    for (const auto& warning : connected.warnings)
        console::print_error(fmt::format("Warning: {}\n", core::text::escape_controls(warning)));
    // The explicit move is needed because a member of a local is not moved by a plain return.
    return std::move(connected.tools);
}

core::Result<Tools> select(const core::session::Workspace& workspace,
                           const std::optional<std::vector<std::filesystem::path>>& files) {
    return select_with(workspace, sources_of(files));
}

}  // namespace korvel::tools
