#pragma once

#include <string_view>

#include "bin/sessions/output.hpp"
#include "core/result.hpp"
#include "core/store.hpp"

// (The namespace has a trailing underscore because `delete` is a keyword.)
namespace korvel::sessions::delete_ {

// Deletes the session that the text names, with its events, and confirms it.
core::Result<void> delete_(const Output& out, core::store::Store& store, std::string_view text);

}  // namespace korvel::sessions::delete_
