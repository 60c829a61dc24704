#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "bin/agent/loop.hpp"
#include "bin/modes/settings.hpp"
#include "bin/provider/account.hpp"
#include "bin/serve/hub.hpp"
#include "bin/serve/inbox.hpp"
#include "bin/serve/job.hpp"
#include "core/channel.hpp"
#include "core/model_info.hpp"
#include "core/session.hpp"
#include "core/variant.hpp"

namespace korvel::tools {
struct Finished;
}

// The thread that owns one live served session and runs its jobs, reporting through the hub.
namespace korvel::serve::worker {

// The session options of `serve`, the same for every worker.
struct ToolOptions {
    // None: no tools (only the instructions and status). A list: the full tool set, these MCP
    // configuration files included.
    std::optional<std::vector<std::filesystem::path>> mcp_configs;
    std::optional<std::string> system;  // of new sessions whose request names none
    agent::Tools extra;                 // added to every tool set (tests bring their own tools)
    // How long a worker waits for its next job before it ends, letting go of its thread, its
    // tools and its claim, once nothing its session started still runs; none: it waits until
    // the host drops it.
    std::optional<std::chrono::milliseconds> idle;
    // How long, instead, a worker waits whose session holds what its end would lose or make slow
    // to get back (MCP servers, jobs, emulated terminals, a browser).
    std::chrono::milliseconds linger = std::chrono::minutes(10);
};

// Everything a new session needs; the host has checked it.
struct NewSession {
    core::provider::ModelInfo model;
    provider::account::Account account;
    std::filesystem::path workspace;
    std::string prompt;
    std::vector<core::session::File> attachments;
    std::optional<std::string> system;
    std::optional<std::string> mode;
    bool remember = false;  // store the model as the last used one
};

// What a session is set to, and holds, that its events do not record: a worker that ends
// leaves it to the next worker of the session, so that the session stays as the client set it
// and what its finished work left stays readable.
struct Carried {
    provider::account::Account account;
    core::provider::ModelInfo model;
    modes::settings::Settings settings;
    modes::settings::Names names;  // the tool set's names that the settings were made for
    // Taken over by the next worker's tool set, which empties it.
    std::shared_ptr<tools::Finished> finished;
};

// Where the workers of one session leave and find their `Carried`; shared by all of them.
class Handover {
  public:
    void leave(Carried carried);
    std::optional<Carried> find() const;

  private:
    mutable std::mutex mutex_;
    std::optional<Carried> carried_;
};

struct Start {
    struct New {
        NewSession session;
    };
    struct Resume {
        std::shared_ptr<hub::Hub> hub;
        // What the session's last worker left; none for a session read from the store alone.
        std::shared_ptr<Handover> handover = nullptr;
    };
    using Kind = std::variant<New, Resume>;
    Kind kind;

    template <core::KindOf<Start, Kind> T>
    Start(T&& kind) : kind(std::forward<T>(kind)) {}
};

using JobSender = std::shared_ptr<core::Sender<Job>>;

class Worker {
  public:
    // Starts the session's thread and waits until it takes input: a new session is saved by
    // then; a stored one has its claim, events and model, and its tools may still be starting.
    static std::expected<std::pair<Worker, std::shared_ptr<hub::Hub>>, std::string> start(
        Start start, ToolOptions options);

    // False, dropping the job, once the thread has ended or ends for want of work.
    bool send(Job job) const;
    // After a failure, or once it ended for want of work: a new worker must take over.
    bool is_stopped() const;
    // Waits until the thread has let go of everything its session held.
    void wait_ended() const;
    // Asks an idle worker to end now, and waits up to `limit` until it has or declined
    // because work runs; whether it has ended.
    bool release(std::chrono::milliseconds limit) const;
    // Waits until the worker's tools are ready: the extension commands' names, or why the tools
    // could not be made.
    Ready ready() const;
    // What this worker leaves to the next one of its session.
    const std::shared_ptr<Handover>& handover() const { return handover_; }

  private:
    Worker(JobSender sender, std::shared_ptr<Door> door, std::shared_ptr<Handover> handover)
        : sender_(std::move(sender)), door_(std::move(door)), handover_(std::move(handover)) {}

    JobSender sender_;
    std::shared_ptr<Door> door_;
    std::shared_ptr<Handover> handover_;
};

}  // namespace korvel::serve::worker
