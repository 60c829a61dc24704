#pragma once

#include "bin/doctor/finding.hpp"

// The groups of checks, in the order of the report; none fails, every problem is a finding.
namespace korvel::doctor {

namespace store {
// The data folder, the database, the last used model and its login.
Findings findings();
}  // namespace store

namespace config {
// The configuration folder, the configuration file and the agent files.
Findings findings();
}  // namespace config

namespace binary {
// The operating system, the executable's folder on PATH, a backup left by an update.
Findings findings();
}  // namespace binary

namespace terminal {
// The standard streams and, inside tmux, the options that korvel needs.
Findings findings();
}  // namespace terminal

namespace browser {
// The browser that the browser tools use.
Findings findings();
}  // namespace browser

}  // namespace korvel::doctor
