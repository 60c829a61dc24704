#pragma once

#include <string_view>

#include "bin/sessions/output.hpp"
#include "core/result.hpp"
#include "core/store.hpp"

namespace korvel::sessions::rename {

// Gives the session that the text names the title, on one line, and confirms it.
core::Result<void> rename(const Output& out, core::store::Store& store, std::string_view text,
                          std::string_view title);

}  // namespace korvel::sessions::rename
