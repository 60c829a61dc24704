#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::agent {

namespace workspace {

// The workspace of a directory: its canonical form (the path as given when that fails) and the
// home directory from HOME, else USERPROFILE; an empty value means none.
core::session::Workspace at(const std::filesystem::path& directory);

// The workspace of the current directory.
core::Result<core::session::Workspace> here();

// Records a workspace change unless the session is already in that workspace; returns the
// recording's notice, if any, for the caller to show.
std::optional<std::string> enter(core::session::Session& session,
                                 const core::session::Workspace& workspace);

}  // namespace workspace

// A new unsaved session whose only event is the change to `workspace`.
core::session::Session draft_session(const core::session::Workspace& workspace);

}  // namespace korvel::agent
