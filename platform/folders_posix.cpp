/*
 * Works the user's folders out from environment variables alone: the three defaults join a fixed
 * relative part to HOME, and no folder is created or checked for here.
 */
#include "platform/folders.hpp"

#include "platform/env.hpp"

namespace platform::folders {

namespace {

std::optional<Base> under_home(const char* relative) {
    auto value = env::get(default_variable);
    if (!value) return std::nullopt;
    return Base{std::filesystem::path(*value) / relative, default_variable};
}

}  // namespace

// Unlike the defaults, this can still answer from USERPROFILE when HOME is not set.
std::optional<std::filesystem::path> home() {
    if (auto value = env::get("HOME")) return std::filesystem::path(*value);
    if (auto value = env::get("USERPROFILE")) return std::filesystem::path(*value);
    return std::nullopt;
}

std::optional<Base> default_config() {
    return under_home(".config");
}
std::optional<Base> default_data() {
    return under_home(".local/share");
}
std::optional<Base> default_cache() {
    return under_home(".cache");
}

}  // namespace platform::folders
