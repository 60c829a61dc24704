#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bin/modes/toggles.hpp"
#include "core/config.hpp"

namespace korvel::modes::config {

using core::store::config::Config;
using core::store::config::Mode;

// The resolved configuration that every command works with.
struct Modes {
    std::vector<std::pair<std::string, Mode>> modes;  // in order, none null
    std::optional<std::string> mode;                  // the starting mode, as named in `modes`
    std::optional<std::string> model;                 // an identifier that parses
    std::optional<std::string> prompt;
    Toggles tools;
    bool autoUpdate = false;
    bool titles = false;

    // The mode whose name matches the trimmed name.
    const std::pair<std::string, Mode>* get(std::string_view name) const;
    // The mode after `current` (matched untrimmed), wrapping; the first without or unmatched.
    std::optional<std::string> next(std::optional<std::string_view> current) const;
    // The model of the named mode, else the configuration's.
    std::optional<std::string> starting_model(std::optional<std::string_view> mode) const;
    // The mode's decision for the tool if it has one, else the configuration's; off otherwise.
    bool enables(const std::optional<Toggles>& mode_tools, std::string_view name) const;
};

// `layer` over `base`: set values replace, tool maps and same-named modes merge.
Config layer(Config base, const Config& layer);

}  // namespace korvel::modes::config
