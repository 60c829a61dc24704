#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bin/agent/loop.hpp"
#include "bin/agent/observer.hpp"
#include "bin/modes/config.hpp"
#include "bin/modes/settings.hpp"
#include "bin/provider/account.hpp"
#include "bin/tasks/tasks.hpp"
#include "bin/tools/extensions.hpp"
#include "bin/tools/toggles.hpp"
#include "core/extension.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::tools {

struct Finished;

using Widgets = std::vector<std::shared_ptr<core::extension::widget::Widget>>;

// The tool set of one conversation. The caller holds it exclusively while a turn or a
// compaction runs, since the tool list is taken out meanwhile.
struct Tools {
    agent::Tools tools;  // in extension order
    std::vector<std::shared_ptr<core::extension::command::Command>> commands;
    std::optional<std::string> system;  // the extensions' instructions
    std::map<std::string, std::string> groups;
    std::map<std::string, toggles::Origin> origins;
    std::function<Widgets()> widgets;  // a fresh status bar at each call
    tasks::Tasks tasks;
    // Whether work that the tools started still runs beside the turns: background jobs, the
    // programs of emulated terminals. None for a tool set without them.
    std::function<bool()> working;
    // Whether the tools hold what ending them would lose or make slow to get back, though
    // nothing runs: connected MCP servers, a browser. (Finished jobs and exited terminals pass
    // to the next tool set through `leave`.) None for a tool set without them.
    std::function<bool()> holding;
    // Ends what the tools started that would outlive them: background jobs, the programs of
    // emulated terminals (their screens stay to read), the browser. None for a tool set without
    // them.
    std::function<void()> end;
    // The registries of the background jobs and the emulated terminals; none for a tool set
    // without them.
    std::shared_ptr<::terminal::jobs::Jobs> jobs;
    std::shared_ptr<::termemu::registry::Registry> terminals;

    // One turn of the agent loop with the tools that the settings enable; true when it ended
    // by interruption.
    core::Result<bool> run(const modes::settings::Settings& settings,
                           const provider::account::Account& account,
                           core::provider::ModelProvider& provider,
                           const core::provider::ModelInfo& model, core::session::Session& session,
                           const std::optional<std::string>& system, agent::Observer& observer);

    // The compaction of the conversation with the tools that the settings enable.
    core::Result<std::optional<core::session::Event>> compact(
        const modes::settings::Settings& settings, core::provider::ModelProvider& provider,
        const std::string& provider_name, const core::provider::ModelInfo& model,
        const core::session::Session& session, const std::optional<std::string>& system,
        const std::optional<std::string>& focus, agent::Observer& observer);

    // Starts a title of the session beside the turn when the process's configuration has titles
    // on and the message is not blank; it arrives through the conversation's tasks. It asks
    // `provider` when given (shared with the turn, so that what it cached serves both), else a
    // provider of its own.
    void title(const provider::account::Account& account,
               std::shared_ptr<core::provider::ModelProvider> provider,
               const core::provider::ModelInfo& model, std::string_view message) const;
    // The same under the given configuration; whether a title job was started.
    bool title_with(const modes::config::Modes& configuration,
                    const provider::account::Account& account,
                    std::shared_ptr<core::provider::ModelProvider> provider,
                    const core::provider::ModelInfo& model, std::string_view message) const;

    // Records what background work delivered since the last call; the first recording error.
    core::Result<void> flush(core::session::Session& session) const;
    // Ends the background work and records what it delivered; the first recording error.
    core::Result<void> close(core::session::Session& session,
                             tasks::SideJobs side = tasks::SideJobs::wait) const;
    // `close`, then `end`, keeping in `finished` what the finished work left for `adopt` by the
    // session's next tool set; the first recording error.
    core::Result<void> leave(core::session::Session& session, Finished& finished) const;
    // Takes over what the session's earlier tool set left, before any work starts here.
    void adopt(Finished& finished) const;
};

// The names of the tools, in order.
modes::settings::Names names(const agent::Tools& tools);

// What remains to do for the MCP servers of a tool set; may be moved to another thread.
struct Pending {
    core::session::Workspace workspace;
    Extensions extensions;
    ::mcp::config::Config mcp;
    std::vector<::mcp::Mcp::Skipped> skipped;  // unapproved workspace servers

    // Connects the configured servers, whose tools take no name of the conversation's other
    // tools; the warnings of the servers that failed or were skipped.
    std::vector<std::string> connect();
    // The finished tool set.
    Tools tools() &&;
};

// A tool set that may still wait for its MCP servers.
struct Prepared {
    Tools tools;
    std::vector<std::string> warnings;
    std::optional<Pending> pending;  // absent when no MCP server is configured

    // The tool set with its MCP servers connected now.
    Prepared connect() &&;
};

// `select_with` of `All` with the files, or of `None` without them.
core::Result<Tools> select(const core::session::Workspace& workspace,
                           const std::optional<std::vector<std::filesystem::path>>& files);
// Prepares, connects the MCP servers and prints the warnings.
core::Result<Tools> select_with(const core::session::Workspace& workspace, const Sources& sources);

core::Result<Prepared> prepare(const core::session::Workspace& workspace,
                               const std::optional<std::vector<std::filesystem::path>>& files);
// The tool set without its MCP servers, which `Prepared::connect` or `Pending` add later;
// `asker` is asked about unapproved servers of the workspace's `.mcp.json` (see
// `Extensions::load`).
core::Result<Prepared> prepare_with(const core::session::Workspace& workspace,
                                    const Sources& sources,
                                    const ::mcp::approvals::Asker& asker = {});

Tools assemble(const core::session::Workspace& workspace, const Extensions& extensions);

// The status bar: the status extension's widgets but its last, `widget`, the other extensions'
// widgets, and the status extension's last widget.
Widgets arrange(const std::vector<core::extension::Extension>& extensions,
                std::shared_ptr<core::extension::widget::Widget> widget);

}  // namespace korvel::tools
