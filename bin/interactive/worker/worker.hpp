#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/loading.hpp"
#include "bin/interactive/messages.hpp"
#include "bin/interactive/status.hpp"
#include "bin/interactive/worker/job.hpp"
#include "bin/interactive/worker/shared.hpp"
#include "core/channel.hpp"
#include "core/command.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "extensions/mcp/approvals.hpp"
#include "tui/src/reply.hpp"

namespace korvel::interactive::worker {

// What a worker thread shares with its handles. The thread keeps only a weak reference to the
// job sender, so its loop ends when the last handle is gone.
struct Links {
    std::shared_ptr<Snapshot> snapshot;
    std::shared_ptr<Commands> commands;
    std::weak_ptr<JobSender> sender;
};

// What a session's worker starts from.
struct Start {
    provider::account::Account account;
    core::provider::ModelInfo model;
    bool remember = false;  // store the model as the last used one
    std::optional<std::string> system;
    std::optional<std::vector<std::filesystem::path>> mcp;  // absent without tools
    status::Status status;
    std::optional<core::session::Session> session;  // absent for a new session
    catalog::Catalog catalog;
    ::mcp::approvals::Asker asker;  // asked about unapproved servers of the workspace's file
};

struct Started;

// The handle to a session's worker thread; copies share the thread.
class Worker {
  public:
    // A handle over a job channel that the caller serves.
    Worker(JobSender jobs, std::shared_ptr<Snapshot> snapshot)
        : Worker(std::make_shared<JobSender>(std::move(jobs)), std::move(snapshot),
                 std::make_shared<Commands>(), std::make_shared<Lifetime>()) {}

    // Starts the worker and waits until it has set the session up.
    static core::Result<Started> start(Start start);
    // Runs `body` on a new detached thread with the handles' links and the job channel.
    static Worker launch(std::function<void(core::Receiver<Job>, Links)> body);

    // Waiting operations: they return once the worker has finished the job.
    void ask(tui::reply::Prompt prompt, tui::reply::Reply reply) const;
    void resume(tui::reply::Reply reply) const;
    void undo(tui::reply::Reply reply) const;
    void compact(std::string focus, tui::reply::Reply reply) const;
    void clear(tui::reply::Reply reply) const;
    void title(std::string text, tui::reply::Reply reply) const;
    void export_(export_::Target target, tui::reply::Reply reply) const;
    void model(std::string text, tui::reply::Reply reply) const;
    void account(std::string text, tui::reply::Reply reply) const;
    void tools(tui::reply::Reply reply) const;
    void toggle(bool enable, std::string target, tui::reply::Reply reply) const;
    void system(tui::reply::Reply reply) const;
    void change_system(std::string text, tui::reply::Reply reply) const;
    void change_directory(std::string text, tui::reply::Reply reply) const;
    void command(std::string name, std::string argument, tui::reply::Reply reply) const;

    // Posting operations: they return at once.
    void variant(provider::account::Account account, core::provider::ModelInfo model) const;
    void fast(bool on) const;
    void select_mode(std::string name, std::optional<Selection> selection) const;

    // Ends the background tasks and waits for that; at once when the worker has ended.
    void close() const;

    // Readers of the published snapshot.
    Shared shared() const;
    std::optional<Selection> selected() const;
    std::pair<std::string, std::optional<std::string>> mode() const;
    messages::List messages() const;
    // The completions of the enable (`enabled` false) and disable (`enabled` true) commands.
    std::vector<core::extension::command::Completion> toggle_targets(bool enabled) const;
    // The completions of an extension command's argument.
    std::vector<core::extension::command::Completion> complete(const std::string& name,
                                                               const std::string& argument) const;

    // The thread's end, which comes once every handle is gone; holds no handle itself.
    const std::shared_ptr<Lifetime>& lifetime() const { return lifetime_; }

  private:
    Worker(std::shared_ptr<JobSender> sender, std::shared_ptr<Snapshot> snapshot,
           std::shared_ptr<Commands> commands, std::shared_ptr<Lifetime> lifetime)
        : sender_(std::move(sender)),
          snapshot_(std::move(snapshot)),
          commands_(std::move(commands)),
          lifetime_(std::move(lifetime)) {}

    // Posts the job that `make` builds around its completion sender, then waits for it.
    void wait(const tui::reply::Reply& reply, std::function<Job(Done)> make) const;

    std::shared_ptr<JobSender> sender_;
    std::shared_ptr<Snapshot> snapshot_;
    std::shared_ptr<Commands> commands_;
    std::shared_ptr<Lifetime> lifetime_;
};

// A started worker: the handle, the tool set's extension commands and the start-up report.
struct Started {
    Worker worker;
    CommandList commands;
    std::optional<loading::Loading> loading;
};

}  // namespace korvel::interactive::worker
