#pragma once

#include "bin/update/options.hpp"
#include "bin/update/plan.hpp"
#include "core/result.hpp"

namespace korvel::update {

// The plan's mode for the options: force wins over skipping the version check.
plan::Mode mode(const Options& options);

// The `update` command: reports the installed and the published build on standard output and
// installs the published one when the plan says so.
core::Result<void> run(const Options& options);

}  // namespace korvel::update
