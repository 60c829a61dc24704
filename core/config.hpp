#pragma once

#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/span.hpp"

namespace core::store::config {

// Tool toggles by tool name or pattern: true, false, or null (no decision), sorted by name.
using Toggles = std::map<std::string, std::optional<bool>>;

struct Mode {
    std::optional<std::string> description;
    std::optional<Color> color;
    std::optional<std::string> model;  // a model identifier
    std::optional<Toggles> tools;
    std::optional<std::string> prompt;

    friend bool operator==(const Mode&, const Mode&) = default;
};

// One layer of configuration; a null mode removes that mode.
struct Config {
    std::optional<std::string> mode;
    std::optional<std::string> model;
    std::optional<std::string> prompt;
    Toggles tools;
    std::optional<bool> autoUpdate;
    std::optional<bool> titles;
    std::vector<std::pair<std::string, std::optional<Mode>>> modes;  // in order

    friend bool operator==(const Config&, const Config&) = default;
};

}  // namespace core::store::config
