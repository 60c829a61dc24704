#pragma once

#include <expected>
#include <system_error>

#include "platform/process.hpp"

namespace mcp::transport::stdio::tree {

// The process group that a server is started in, which everything it starts joins unless it
// leaves on purpose (`setsid`). The group is in the registry of live groups, killed when korvel
// is ended by a signal or exits, for as long as the child is not destroyed.
class Tree {
  public:
    explicit Tree(int group) : group_(group) {}

    // Ends the whole group and what left it (`setsid`): SIGTERM, a short grace, then SIGKILL.
    // The child is not reaped, so that its group id cannot be reused before the kill.
    void terminate(platform::process::Child& child) const;
    int group() const { return group_; }

  private:
    int group_;
};

struct Started {
    platform::process::Child child;
    Tree tree;
};

// Starts `command` as the leader of a new process group, with SIGPIPE and every other signal at
// its default and none blocked. The group exists before the program runs, so nothing it starts
// escapes it by being quick.
std::expected<Started, std::error_code> spawn(const platform::process::Command& command);

}  // namespace mcp::transport::stdio::tree
