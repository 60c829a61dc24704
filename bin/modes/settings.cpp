/*
 * Computes which tools and prompt a session runs with, and works back from those to a mode name.
 * preset turns a mode into concrete values over the tool names; apply writes them into the
 * settings, and mode_of compares them with the settings to find the mode again. The comparison is
 * meaningful only when both sides used the same names, which is why moved takes the old list and
 * the new one.
 */
#include "bin/modes/settings.hpp"

#include "bin/agent/system.hpp"

namespace korvel::modes::settings {

namespace {

std::set<std::string> enabled_by(const config::Modes& configuration,
                                 const std::optional<config::Toggles>& mode_tools,
                                 const Names& names) {
    std::set<std::string> enabled;
    for (const auto& name : names) {
        if (configuration.enables(mode_tools, name)) enabled.insert(name);
    }
    return enabled;
}

}  // namespace

Preset preset(const config::Modes& configuration, const config::Mode& mode, const Names& names) {
    Preset result;
    if (mode.tools) result.tools = enabled_by(configuration, mode.tools, names);
    // The mode's prompt is joined after the configuration's, not put in its place. An empty join
    // still counts as a set prompt, so applying it clears the session's.
    if (mode.prompt) {
        result.prompt = agent::system::join({configuration.prompt, mode.prompt}).value_or("");
    }
    return result;
}

Settings Settings::base(const config::Modes& configuration, const Names& names) {
    return {configuration.prompt.value_or(""), std::nullopt,
            enabled_by(configuration, std::nullopt, names)};
}

Settings Settings::initial(const config::Modes& configuration, const Names& names) {
    Settings settings = base(configuration, names);
    if (configuration.mode) settings.apply(configuration, *configuration.mode, names);
    return settings;
}

bool Settings::apply(const config::Modes& configuration, std::string_view mode_name,
                     const Names& names) {
    const auto* entry = configuration.get(mode_name);
    if (entry == nullptr) return false;
    Preset wanted = preset(configuration, entry->second, names);
    // A mode without tools or prompt leaves the current value, so the result can depend on the
    // modes applied before.
    if (wanted.tools) tools = std::move(*wanted.tools);
    if (wanted.prompt) prompt = std::move(*wanted.prompt);
    mode = entry->first;
    return true;
}

std::size_t Settings::turn(const Names& names, bool on) {
    std::size_t changed = 0;
    for (const auto& name : names) {
        // insert reports a bool and erase a count of 0 or 1: turning on two tools of which one is
        // already on adds 0 + 1.
        changed += on ? tools.insert(name).second : tools.erase(name);
    }
    return changed;
}

std::set<std::string> Settings::unavailable(const Names& names) const {
    std::set<std::string> off;
    for (const auto& name : names) {
        if (!tools.contains(name)) off.insert(name);
    }
    return off;
}

// Reads the actual tools and prompt, not the `mode` field, which turn leaves as it was. A mode
// that sets no tools, prompt or model matches whatever the settings are.
std::optional<std::string> Settings::mode_of(const config::Modes& configuration, const Names& names,
                                             std::string_view model) const {
    for (const auto& [mode_name, mode] : configuration.modes) {
        Preset wanted = preset(configuration, mode, names);
        if (wanted.tools && *wanted.tools != tools) continue;
        if (wanted.prompt && *wanted.prompt != prompt) continue;
        if (mode.model && *mode.model != model) continue;
        return mode_name;
    }
    return std::nullopt;
}

std::string Settings::name(const config::Modes& configuration, const Names& names,
                           std::string_view model) const {
    return mode_of(configuration, names, model).value_or("Custom");
}

Settings Settings::moved(const config::Modes& configuration, const Names& old_names,
                         const Names& new_names, std::string_view model) const {
    Settings result = *this;
    // The old names are needed here: with a tool added, a mode that enables everything would yield
    // a larger set than `tools` and fail to match.
    if (auto matched = mode_of(configuration, old_names, model)) {
        const auto* entry = configuration.get(*matched);
        if (entry != nullptr && entry->second.tools) {
            result.tools = enabled_by(configuration, entry->second.tools, new_names);
            return result;
        }
    }
    result.tools.clear();
    for (const auto& name : new_names) {
        if (tools.contains(name)) result.tools.insert(name);
    }
    return result;
}

std::optional<std::string> system(const std::optional<std::string>& tools_text,
                                  const Settings& settings) {
    return agent::system::join({tools_text, settings.prompt});
}

}  // namespace korvel::modes::settings
