#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::env {

// The variable's value, or none when it is not set.
std::optional<std::string> get(std::string_view name);

// The names of every variable of this process, in no particular order.
std::vector<std::string> names();

// Sets (or with none, removes) a variable of this process; for start-up and tests.
void set(std::string_view name, std::optional<std::string_view> value);

}  // namespace platform::env
