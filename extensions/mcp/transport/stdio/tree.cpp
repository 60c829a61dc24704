#include "extensions/mcp/transport/stdio/tree.hpp"

#include <chrono>

#include "platform/process_tree.hpp"

namespace mcp::transport::stdio::tree {

namespace {
// How long the group gets to end by itself after SIGTERM.
constexpr auto term_grace = std::chrono::milliseconds(100);
}  // namespace

void Tree::terminate(platform::process::Child& child) const {
    platform::process::terminate_tree(child, term_grace);
}

std::expected<Started, std::error_code> spawn(const platform::process::Command& command) {
    auto child = platform::process::Child::spawn(command);
    if (!child) return std::unexpected(child.error());
    int group = child->id();
    return Started{std::move(*child), Tree(group)};
}

}  // namespace mcp::transport::stdio::tree
