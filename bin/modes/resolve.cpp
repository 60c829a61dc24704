/*
 * Builds the resolved configuration by stacking layers on the built-in text: each agent file's
 * mode in turn, then the user's file. Bad user input does not stop it; the offending part is
 * skipped and a warning is collected for the caller. Models are checked, null modes dropped and
 * the starting mode picked only after the layers are merged, so those steps see the final values.
 */
#include "bin/modes/resolve.hpp"

#include <cstdlib>

#include <fmt/core.h>

#include "bin/console/output.hpp"
#include "bin/modes/builtin.hpp"
#include "bin/provider/model.hpp"
#include "core/text.hpp"
#include "stores/local/config.hpp"

namespace korvel::modes::config {

namespace {

constexpr std::string_view custom = "Custom";

// No user input reaches this decode, so a failure ends the process instead of becoming a warning.
Config builtin() {
    auto config = local::config::decode(builtin_yaml);
    if (!config) {
        console::print_error(
            fmt::format("the built-in config is valid: {}\n", config.error().render()));
        std::abort();
    }
    return std::move(*config);
}

}  // namespace

std::optional<std::string> usable(const std::optional<std::string>& identifier,
                                  std::string_view label, std::vector<std::string>& warnings) {
    if (!identifier) return std::nullopt;
    if (auto parsed = provider::model(*identifier); !parsed) {
        warnings.push_back(fmt::format("{} is ignored: {}", label, parsed.error().render()));
        return std::nullopt;
    }
    return identifier;
}

Resolved resolve(const std::vector<local::config::agents::Entry>& agents,
                 const std::expected<Config, std::string>& user) {
    Resolved result;
    auto& warnings = result.warnings;
    Config merged = builtin();
    for (const auto& entry : agents) {
        if (const auto* error = std::get_if<std::string>(&entry)) {
            warnings.push_back(fmt::format("the agent file is ignored: {}", *error));
            continue;
        }
        if (const auto* fault = std::get_if<local::config::agents::FolderFault>(&entry)) {
            warnings.push_back(fmt::format("the agent files are ignored: {}", fault->message));
            continue;
        }
        const auto& [name, mode] = std::get<local::config::agents::NamedMode>(entry);
        Config one;
        one.modes.emplace_back(name, mode);
        // A later agent file wins over an earlier one of the same name, field by field.
        merged = layer(std::move(merged), one);
    }
    if (user) {
        merged = layer(std::move(merged), *user);
    } else {
        warnings.push_back(fmt::format("the config is ignored: {}", user.error()));
    }

    Modes& modes = result.modes;
    modes.model = usable(merged.model, "the model of the config", warnings);
    for (auto& [name, mode] : merged.modes) {
        // Nulls have to survive until here, since they override the lower layers during merging;
        // dropping them now gives Modes its rule of holding no null.
        if (!mode) continue;
        // Clearing a model that does not parse lets lookups fall back on the configuration's
        // model.
        mode->model =
            usable(mode->model, fmt::format("the model of the mode `{}`", name), warnings);
        modes.modes.emplace_back(name, std::move(*mode));
    }
    // `mode` stays unset in this case, and Settings::initial then applies no mode.
    if (modes.modes.empty()) {
        warnings.push_back(fmt::format("the config has no modes, so sessions show `{}`", custom));
    } else if (!merged.mode) {
        modes.mode = modes.modes.front().first;
    } else if (const auto* found = modes.get(*merged.mode)) {
        // Stores the entry's own spelling: `mode: chat` becomes `Chat`.
        modes.mode = found->first;
    } else {
        modes.mode = modes.modes.front().first;
        warnings.push_back(
            fmt::format("there is no mode `{}` for new sessions, so they start in `{}`",
                        *merged.mode, *modes.mode));
    }
    modes.prompt = std::move(merged.prompt);
    modes.tools = std::move(merged.tools);
    modes.autoUpdate = merged.autoUpdate.value_or(false);
    modes.titles = merged.titles.value_or(false);
    return result;
}

}  // namespace korvel::modes::config
