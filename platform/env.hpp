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

// The variable's value, taken out of the environment: the bytes of its value are overwritten
// wherever the environment holds them, the block the process started with included (which the
// system shows other processes of the user as /proc/<pid>/environ), and the variable is removed,
// so that no child inherits it. For start-up, before other threads run.
std::optional<std::string> take(std::string_view name);

// Sets (or with none, removes) a variable of this process; for start-up and tests.
void set(std::string_view name, std::optional<std::string_view> value);

}  // namespace platform::env
