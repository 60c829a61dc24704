#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "bin/sessions/output.hpp"
#include "core/result.hpp"
#include "core/store.hpp"

// The table of saved sessions, newest first.
namespace korvel::sessions::list {

// Writes the table of the directory's sessions, or of every directory's when it is absent, and
// then names the sessions that could not be read.
core::Result<void> list(const Output& out, core::store::Store& store,
                        const std::optional<std::filesystem::path>& directory, std::uint64_t limit);

// The cells of one row: ID, CREATED (UTC), MODEL, [DIRECTORY,] TITLE. A session whose prompts
// do not read is loaded from the store, to show what of it still reads.
std::vector<std::string> row(core::store::Store& store, const core::store::SessionInfo& info,
                             bool with_directory);

}  // namespace korvel::sessions::list
