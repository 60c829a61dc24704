#pragma once

#include <cstddef>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "bin/modes/config.hpp"

namespace korvel::modes::settings {

using Names = std::vector<std::string>;  // the tool set's names, in its order

// What a mode would set: tools only when it has a `tools` map, a prompt only when it has one.
struct Preset {
    std::optional<std::set<std::string>> tools;
    std::optional<std::string> prompt;
};

Preset preset(const config::Modes& configuration, const config::Mode& mode, const Names& names);

// A running session's base system prompt, last applied mode and enabled tools.
struct Settings {
    std::string prompt;
    std::optional<std::string> mode;
    std::set<std::string> tools;

    // The configuration's own tools and prompt, without a mode.
    static Settings base(const config::Modes& configuration, const Names& names);
    // `base` changed by the configuration's starting mode.
    static Settings initial(const config::Modes& configuration, const Names& names);

    // Applies the named mode (trimmed, case-folded); false, changing nothing, when none matches.
    bool apply(const config::Modes& configuration, std::string_view mode_name, const Names& names);
    // Turns the tools on or off; how many changed.
    std::size_t turn(const Names& names, bool on);
    std::set<std::string> unavailable(const Names& names) const;

    // The first mode whose preset (and model, when it sets one) these settings equal.
    std::optional<std::string> mode_of(const config::Modes& configuration, const Names& names,
                                       std::string_view model) const;
    // That mode's name, or "Custom".
    std::string name(const config::Modes& configuration, const Names& names,
                     std::string_view model) const;
    // Settings for a changed list of tools: a matching mode with tools recomputes them over the
    // new names; otherwise the enabled tools that remain, new ones off.
    Settings moved(const config::Modes& configuration, const Names& old_names,
                   const Names& new_names, std::string_view model) const;
};

// A turn's system text: the tool set's text, then the settings' prompt, blank parts left out.
std::optional<std::string> system(const std::optional<std::string>& tools_text,
                                  const Settings& settings);

}  // namespace korvel::modes::settings
