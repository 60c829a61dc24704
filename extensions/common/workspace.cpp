/*
 * Finds a session's workspace by scanning its events backwards and stopping at the first change.
 */
#include "extensions/common/workspace.hpp"

#include <variant>

namespace extension_common::workspace {

const core::session::Workspace* current(const core::session::Session& session) {
    for (auto it = session.events.rbegin(); it != session.events.rend(); ++it) {
        using Changed = core::session::Event::WorkspaceChanged;
        // Points into the session's own event, so it must not outlive that.
        if (auto* changed = std::get_if<Changed>(&it->second.kind)) return &changed->workspace;
    }
    return nullptr;
}

}  // namespace extension_common::workspace
