#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/status.hpp"
#include "bin/interactive/worker/shared.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "bin/modes/settings.hpp"
#include "bin/provider/account.hpp"
#include "bin/store/writer.hpp"
#include "bin/tools/tools.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "tui/src/reply.hpp"

namespace korvel::interactive::worker {

// Everything the worker thread knows of its session. Only that thread touches it.
struct Conversation {
    provider::account::Account account;
    core::provider::ModelInfo model;
    tools::Tools tools;
    core::session::Workspace workspace;
    core::session::Session session;
    modes::settings::Settings settings;
    std::vector<std::string> warnings;     // shown after the next job that carries a reply
    provider::account::Account connected;  // the account `provider` was made for
    std::optional<std::string> system;     // the command line's system prompt
    std::optional<std::vector<std::filesystem::path>> mcp;
    std::shared_ptr<core::provider::ModelProvider> provider;
    catalog::Catalog catalog;
    status::Status status;
    Links links;
    bool described = false;      // the model's details came from the catalogue or a listing
    bool unsaved = false;        // a new session not stored yet
    store::writer::Claim claim;  // of the session this conversation saved
    // Why the store refused the new session at its last prompt, while it has.
    std::optional<std::string> refused;

    // Makes the tool set's background tasks wake the worker.
    void attach();
    // Records the event, saving a new session at its first prompt.
    void record(core::session::Event event);
    void share_commands();
    std::set<std::string> unavailable() const;
    // Takes over the tool set once its MCP servers are connected.
    void connect_tools(tools::Tools next);
    // Publishes the snapshot.
    void select();
    // What of the conversation the store does not hold yet, when something: the session it
    // refused, or events that wait for it.
    std::optional<std::string> not_stored() const;

    // A provider instance for the account, unless the current one is for it.
    core::Result<void> connect(const provider::account::Account& wanted);
    // Completes the model's details from the catalogue, once per selection.
    void describe();
    // Switches to a model the account lists; the new identifier.
    core::Result<std::string> change_model(provider::account::Account wanted,
                                           core::provider::ModelInfo requested);

    // One turn of the agent loop on the reply, then its summary row.
    void answer(const tui::reply::Reply& reply);

    // Records what the background tasks delivered, from `drain` or, when `closing`, `close`.
    void collect(bool closing);
    // As the user leaves: closes the tasks as `collect` does, but abandons the side jobs still
    // running (a title on its way), which the user would otherwise wait for on a blank screen.
    void leave();
};

// Where the tool set's MCP servers come from: none without tools, else the files given.
tools::Sources tool_sources(const std::optional<std::vector<std::filesystem::path>>& mcp);

// A fresh set of the tool set's status widgets, for `Status::reset`.
std::vector<std::unique_ptr<core::extension::widget::Widget>> status_widgets(
    const tools::Tools& tools);

}  // namespace korvel::interactive::worker
