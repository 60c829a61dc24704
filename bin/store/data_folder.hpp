#pragma once

#include <expected>
#include <filesystem>
#include <memory>
#include <string>

#include "platform/own_folder.hpp"

// The data folder, opened once and held open for the process: the store, the session lock files,
// the seal key and the MCP approvals are all opened relative to it, never by their paths.
namespace korvel::store {

using DataFolder = std::shared_ptr<const platform::own_folder::Folder>;

// The folder at `path` held open: opened (and created) on the first call for that path, and
// on every call checked to be still at its path with nothing on the way that another user may
// change. A refusal names the path and what to do.
std::expected<DataFolder, std::string> held_folder(const std::filesystem::path& path);

// `held_folder` of the database's folder, `korvel` in the data folder.
std::expected<DataFolder, std::string> data_folder();

// The message of a refusal in the data folder.
std::string refusal(const platform::own_folder::Refusal& refused);

}  // namespace korvel::store
