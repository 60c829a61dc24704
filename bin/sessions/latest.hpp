#pragma once

#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::sessions {

// The session that `--continue` continues: the newest loadable one of the current directory.
core::Result<core::session::Session> latest();

}  // namespace korvel::sessions
