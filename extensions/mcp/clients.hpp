#pragma once

#include <memory>
#include <vector>

#include "extensions/mcp/client.hpp"

namespace mcp::clients {

// The clients of one connection pass. Every holder of one of them holds the group, so that the
// last one to go closes all the servers together: servers that ignore the end of their input
// then cost one shutdown grace in all rather than one each.
class Group {
  public:
    Group() = default;
    Group(const Group&) = delete;
    Group& operator=(const Group&) = delete;
    ~Group();

    // A pointer to the client that keeps the whole group alive.
    static std::shared_ptr<client::Client> share(const std::shared_ptr<Group>& group,
                                                 std::shared_ptr<client::Client> client);

  private:
    std::vector<std::shared_ptr<client::Client>> clients_;
};

}  // namespace mcp::clients
