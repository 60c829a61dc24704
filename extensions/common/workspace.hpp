#pragma once

#include "core/session.hpp"

namespace extension_common::workspace {

// The workspace of the session's newest WorkspaceChanged event; null when it has none.
const core::session::Workspace* current(const core::session::Session& session);

}  // namespace extension_common::workspace
