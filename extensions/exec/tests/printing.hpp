#pragma once

#include <ostream>

#include "extensions/exec/sandbox.hpp"

namespace exec::sandbox {

// Readable failures for comparisons of whole evaluations.
inline void PrintTo(const Evaluation& evaluation, std::ostream* out) {
    *out << "{output: " << nlohmann::json(evaluation.output).dump()
         << ", error: " << (evaluation.error ? nlohmann::json(*evaluation.error).dump() : "none")
         << ", value: " << (evaluation.value ? evaluation.value->dump() : "none")
         << ", output truncated: " << evaluation.output_truncated
         << ", timed out: " << evaluation.timed_out << "}";
}

}  // namespace exec::sandbox
