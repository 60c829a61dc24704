#pragma once

#include "bin/sessions/resolve.hpp"
#include "core/result.hpp"

namespace korvel::sessions {

// The session that `--continue` continues: the newest loadable one of the current directory,
// claimed for writing.
core::Result<resolve::Claimed> latest();

}  // namespace korvel::sessions
