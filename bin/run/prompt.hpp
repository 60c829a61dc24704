#pragma once

#include <cstddef>
#include <cstdio>
#include <optional>
#include <string>

#include "core/result.hpp"

// The prompt of `run`: its argument, and the text piped to standard input.
namespace korvel::run::prompt {

// The most that is read from standard input.
inline constexpr std::size_t limit = 64 << 20;

// The whole of a stream as UTF-8 text; none when it is empty or only white space.
core::Result<std::optional<std::string>> read(std::FILE* stream, std::size_t limit = prompt::limit);

// What is piped to standard input; none when standard input is a console.
core::Result<std::optional<std::string>> piped();

// The argument, then the piped text without its trailing white space, a blank line between; an
// argument of only white space counts as none.
core::Result<std::string> compose(std::optional<std::string> argument,
                                  const std::optional<std::string>& piped);

}  // namespace korvel::run::prompt
