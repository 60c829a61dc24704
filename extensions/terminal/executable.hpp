#pragma once

#include <filesystem>

namespace terminal::executable {

// The Bash to run: the first regular executable `bash` on PATH, else /bin/bash.
std::filesystem::path default_();

}  // namespace terminal::executable
