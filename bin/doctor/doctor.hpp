#pragma once

#include "bin/doctor/finding.hpp"
#include "core/result.hpp"

namespace korvel::doctor {

// The report of the findings: each with its symbol, its fix below it, then the counts.
std::string render(const Findings& findings, bool paint);

// `korvel doctor`: prints the report and fails with "korvel doctor found {} error(s)" when
// there are errors.
core::Result<void> run();

}  // namespace korvel::doctor
