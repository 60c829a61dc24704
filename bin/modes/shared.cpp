#include <mutex>

#include <fmt/core.h>

#include "bin/console/output.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/store/folders.hpp"
#include "core/text.hpp"
#include "platform/own_folder.hpp"
#include "stores/local/config.hpp"

namespace korvel::modes::config {

namespace {

// The user's korvel.yml is read from its folder whether or not the database opens: the file
// does not live in the database, and ignoring it would silently undo what the user turned off.
std::expected<Config, std::string> user_config() {
    auto folder = store::config_directory();
    if (!folder) return Config{};
    auto loaded = local::config::Location::folder(folder->path).load();
    if (!loaded) return std::unexpected(loaded.error().render());
    return std::move(*loaded);
}

}  // namespace

Resolved resolve_user() {
    // A configuration folder another user may change is left out whole, with one warning.
    if (auto folder = store::config_directory()) {
        if (auto trusted = platform::own_folder::trusted(folder->path);
            !trusted && trusted.error().fault == platform::own_folder::Fault::Foreign) {
            Resolved resolved = resolve({}, Config{});
            resolved.warnings.push_back(
                fmt::format("the config is ignored: {}",
                            platform::own_folder::describe(trusted.error(), "XDG_CONFIG_HOME")));
            return resolved;
        }
    }
    Resolved resolved = resolve(store::agents(), user_config());
    if (auto folder = store::config_directory()) {
        auto chosen = local::config::file(folder->path);
        std::error_code error;
        if (std::filesystem::exists(chosen, error)) {
            for (const auto& ignored : store::ignored_config_files()) {
                resolved.warnings.push_back(fmt::format("`{}` is ignored because `{}` exists",
                                                        ignored.string(), chosen.string()));
            }
        }
    }
    return resolved;
}

const Modes& shared() {
    static std::once_flag once;
    static const Modes* modes = nullptr;  // never destroyed: threads may outlive main
    std::call_once(once, [] {
        Resolved resolved = resolve_user();
        for (const auto& warning : resolved.warnings)
            console::print_error(
                fmt::format("Warning: {}\n", core::text::escape_controls(warning)));
        modes = new Modes(std::move(resolved.modes));
    });
    return *modes;
}

}  // namespace korvel::modes::config
