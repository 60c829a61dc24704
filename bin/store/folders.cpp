/*
 * Works out where the program's files are from environment variables, with platform defaults
 * behind them. `base` makes that choice, and the location functions append to its path while
 * keeping the variable's name and passing its error on. The `ignored` functions report settings
 * and files that exist but have no effect.
 */
#include "bin/store/folders.hpp"

#include <fmt/core.h>

#include "platform/env.hpp"
#include "stores/local/config.hpp"

namespace korvel::store {

Found base(std::string_view primary, std::optional<platform::folders::Base> (*fallback)(),
           std::string_view what) {
    if (auto value = platform::env::get(primary)) {
        std::filesystem::path path(*value);
        // A relative or empty value counts as not set and leads to the fallback; `ignored` can
        // report the relative one.
        if (path.is_absolute()) return Located{std::move(path), std::string(primary)};
    }
    if (auto found = fallback()) return Located{std::move(found->path), std::move(found->variable)};
    return std::unexpected(fmt::format("cannot locate {} because {} is not set", what,
                                       platform::folders::default_variable));
}

Found config_directory() {
    auto found = TRY(base("XDG_CONFIG_HOME", platform::folders::default_config, "the config"));
    found.path /= "korvel";
    return found;
}

Found config_location() {
    auto found = TRY(config_directory());
    found.path = local::config::file(found.path);
    return found;
}

Found agents_location() {
    auto found = TRY(config_directory());
    found.path = local::config::agents::directory(found.path);
    return found;
}

Found location() {
    auto found = TRY(base("XDG_DATA_HOME", platform::folders::default_data, "the database"));
    found.path = found.path / "korvel" / "korvel.db";
    return found;
}

std::optional<std::string> ignored(std::string_view variable) {
    auto value = platform::env::get(variable);
    // An empty value is not reported, although `base` passes over it too.
    if (!value || value->empty() || std::filesystem::path(*value).is_absolute())
        return std::nullopt;
    return value;
}

std::optional<std::string> ignored_config_home() {
    return ignored("XDG_CONFIG_HOME");
}

std::optional<std::string> ignored_data_home() {
    return ignored("XDG_DATA_HOME");
}

// When both names exist, the one not chosen is returned: with `korvel.yml` in use, the list holds
// `korvel.yaml`. It is empty when the folder cannot be located.
std::vector<std::filesystem::path> ignored_config_files() {
    auto folder = config_directory();
    if (!folder) return {};
    auto chosen = local::config::file(folder->path);
    std::vector<std::filesystem::path> files;
    for (auto name : {"korvel.yml", "korvel.yaml"}) {
        auto candidate = folder->path / name;
        // With an error code `exists` returns false instead of throwing, so a file that cannot be
        // examined is left out.
        std::error_code ec;
        if (std::filesystem::exists(candidate, ec) && candidate != chosen)
            files.push_back(candidate);
    }
    return files;
}

std::vector<local::config::agents::Entry> agents() {
    auto folder = agents_location();
    if (!folder) return {};
    return local::config::agents::load(folder->path);
}

}  // namespace korvel::store
