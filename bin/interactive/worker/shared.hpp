#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/interactive/messages.hpp"
#include "bin/provider/account.hpp"
#include "core/command.hpp"
#include "core/model_info.hpp"
#include "core/session.hpp"

// What the worker publishes for the interface to read without waiting for a job.
namespace korvel::interactive::worker {

using Selection = std::pair<provider::account::Account, core::provider::ModelInfo>;

struct ToolRow {
    std::string name;
    bool enabled = false;
    friend bool operator==(const ToolRow&, const ToolRow&) = default;
};

// An extension ("extension:{}") or an MCP server ("mcp:{}") with its enabled and total tools.
struct GroupRow {
    std::string label;
    std::size_t enabled = 0;
    std::size_t tools = 0;
    friend bool operator==(const GroupRow&, const GroupRow&) = default;
};

struct Shared {
    std::optional<Selection> selected;
    std::string session;  // empty until saved
    std::string mode;     // the mode line's label
    std::vector<ToolRow> tools;
    std::vector<GroupRow> groups;
    std::optional<core::session::Workspace> workspace;
    std::optional<std::string> mode_name;  // the configured mode last applied
    messages::List messages = std::make_shared<const messages::Messages>();
    // Mode selections of the interface that the worker has not applied yet.
    std::uint64_t pending = 0;
    // What the end of the process says of events of the session the store has not taken.
    std::optional<std::string> unsaved;
};

// The snapshot behind its lock, shared by the worker and every handle.
struct Snapshot {
    std::mutex mutex;
    Shared shared;
};

// Whether the worker thread has ended, having released its conversation.
class Lifetime {
  public:
    void end();
    // Whether it ended within the limit.
    bool wait(std::chrono::milliseconds limit);

  private:
    std::mutex mutex_;
    std::condition_variable ended_;
    bool over_ = false;
};

using CommandList = std::vector<std::shared_ptr<core::extension::command::Command>>;

// The tool set's extension commands behind their lock, replaced whole when the tool set changes.
struct Commands {
    std::mutex mutex;
    CommandList list;
};

}  // namespace korvel::interactive::worker
