#pragma once

#include <string>

#include "bin/export/target.hpp"
#include "core/session.hpp"

namespace korvel::export_ {

// The session's document in the format.
std::string render(const core::session::Session& session, Format format);

}  // namespace korvel::export_
