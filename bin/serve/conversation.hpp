#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/modes/settings.hpp"
#include "bin/provider/account.hpp"
#include "bin/serve/hub.hpp"
#include "bin/serve/inbox.hpp"
#include "bin/serve/start.hpp"
#include "bin/serve/worker.hpp"
#include "bin/store/writer.hpp"
#include "bin/tools/tools.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::serve::worker {

// The tool set of a session in the workspace.
core::Result<tools::Tools> tool_set(const core::session::Workspace& workspace,
                                    const ToolOptions& options);

// "Session {}: {}" on standard error.
void report(const hub::Hub& hub, std::string_view message);

// A stored session that goes on, as far as its next input waits for: its claim, its events, its
// model and its workspace. Its tool set, whose MCP servers may take long to start, comes after.
struct Resuming {
    std::shared_ptr<hub::Hub> hub;
    std::optional<Carried> carried;
    ToolOptions options;
    store::writer::Claim claim;
    hub::Pin pin;
    core::session::Session session;
    start::Model model;
    core::session::Workspace workspace;

    // The session could not go on: printed, and recorded as a failed completion, so that the
    // clients whose inputs were answered before see why nothing follows.
    void fail(std::string_view message);
};

// Everything the worker thread owns of its session. Only that thread touches it.
struct Conversation {
    provider::account::Account account;
    core::provider::ModelInfo model;
    tools::Tools tools;
    core::session::Session session;
    modes::settings::Settings settings;
    provider::account::Account connected;  // the account `provider` was made for
    ToolOptions options;
    std::shared_ptr<core::provider::ModelProvider> provider;
    std::shared_ptr<hub::Hub> hub;
    std::weak_ptr<JobSender::element_type> waker;
    store::writer::Claim claim;          // no other process writes the session while this one lives
    std::shared_ptr<Handover> handover;  // told the live settings when the worker ends
    hub::Pin pin;                        // the hub keeps the events while the worker lives

    // A new session, saved.
    static std::expected<Conversation, std::string> create(NewSession request, ToolOptions options);
    // The first step of a stored session's start, then the second: its tools. A failure of the
    // second leaves `resuming` whole.
    static std::expected<Resuming, std::string> open(std::shared_ptr<hub::Hub> hub,
                                                     std::optional<Carried> carried,
                                                     ToolOptions options);
    static std::expected<Conversation, std::string> equip(Resuming& resuming);

    // Makes the tool set's task news reach the worker as `Tasks` jobs.
    void attach(std::weak_ptr<JobSender::element_type> sender);
    // The job loop: until the channel closes and nothing is deferred.
    void serve(Inbox& inbox);
    // One agent turn on the session.
    void answer(Inbox& inbox);
    void change_model(const core::store::settings::SelectedModel& selection);
    // Shows the mode that the settings match.
    void show_mode();
    // "Session {}: {}" on standard error.
    void error(std::string_view message) const { report(*hub, message); }

    // Ends the background tasks, recording what they delivered, publishes the session and
    // leaves its live settings to the next worker.
    void close();
    // Whether what the session started still runs beside its turns: tasks, or work of its tools.
    bool working() const;
    // Whether the session holds what an end of its worker would lose or make slow to get back.
    bool holding() const;

  private:
    void input(Inbox& inbox, const Job::Input& job);
    void command(Inbox& inbox, const core::transport::input::Input::Command& command);
    void prompt(Inbox& inbox, const Job::Input& job);
    void mode(const std::string& name);
    void move_to(const std::filesystem::path& directory);
    void title(std::string text);
    // Records what finished background tasks delivered and publishes it.
    void drain();
    // A turn that failed: printed, and recorded as a failed completion unless the events since
    // `first` hold one, so that the session's clients see it as well.
    void fail_turn(std::size_t first, std::string message);
    // Records an event now, printing the store's failure.
    void record(core::session::Event event);
    std::string model_identifier() const;
    void install_waker();
};

}  // namespace korvel::serve::worker
