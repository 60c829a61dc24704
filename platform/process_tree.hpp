#pragma once

#include <chrono>
#include <vector>

#include "platform/process.hpp"

namespace platform::process {

// The processes that descend from a child but have left its group (`setsid`), which signals to
// the group miss. Found while the child still runs: once it ends they are orphans, no longer
// to be told from other children of this process.
class Strays {
  public:
    // Finds them now and stops them, so that they start nothing more.
    static Strays stop(const Child& child);
    // Ends them.
    void kill() const;

  private:
    std::vector<int> pids_;
};

// Ends the child's group and its strays: the strays are stopped at once, the group gets SIGTERM
// and up to `grace` for the child to end, then all get SIGKILL. The child is not reaped.
void terminate_tree(Child& child, std::chrono::milliseconds grace);

}  // namespace platform::process
