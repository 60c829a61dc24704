#pragma once

#include <filesystem>
#include <optional>
#include <string>

namespace platform::folders {

// A default base folder and the variable it was derived from.
struct Base {
    std::filesystem::path path;
    std::string variable;
};

// The user's home folder: HOME, else USERPROFILE.
std::optional<std::filesystem::path> home();

// Where the user's configuration, data and caches live when no XDG variable says otherwise:
// under HOME (.config, .local/share, .cache). None when HOME is not set.
std::optional<Base> default_config();
std::optional<Base> default_data();
std::optional<Base> default_cache();

// The name of the variable that the defaults derive from, for "… is not set" messages.
inline constexpr const char* default_variable = "HOME";

}  // namespace platform::folders
