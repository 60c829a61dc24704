#pragma once

#include <filesystem>
#include "bin/export/target.hpp"
#include "core/session.hpp"

namespace korvel::export_ {

// The file to write: the given path under the workspace directory ("~" under the home
// directory), or "session-{first 8 bytes of the id}.{md|json}" there when none is given.
std::filesystem::path path(const core::session::Session& session, const Target& target,
                           const core::session::Workspace& workspace);

}  // namespace korvel::export_
