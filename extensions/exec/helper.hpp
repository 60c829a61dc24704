#pragma once

#include <filesystem>

namespace exec {

// The name of the small program that runs evaluations: it starts in a fraction of the whole
// program's time, since it loads only the engine.
inline constexpr const char* sandbox_program = "korvel-sandbox";

// `sandbox_program` in `folder` when it is a regular file there; empty otherwise.
std::filesystem::path sandbox_in(const std::filesystem::path& folder);

// The sandbox program beside the running program; empty (the running program itself serves,
// through its hidden entry) when there is none.
std::filesystem::path sandbox_beside_program();

}  // namespace exec
