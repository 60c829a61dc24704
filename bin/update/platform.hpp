#pragma once

#include <filesystem>
#include <string_view>

#include "core/result.hpp"

// The running executable and the names of the published build that replaces it.
namespace korvel::update::platform {

// The path of the running executable; fails with "cannot locate the running executable: {}".
core::Result<std::filesystem::path> executable();

// The published file's name.
inline constexpr std::string_view asset_name = "korvel-linux-x86_64";
inline std::string_view asset() {
    return asset_name;
}

// How the heading of `info` names this build's system and architecture.
inline constexpr std::string_view system_name = "linux";
inline constexpr std::string_view architecture = "x86_64";

}  // namespace korvel::update::platform
