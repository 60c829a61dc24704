/*
 * Holds a model choice as plain values compared member by member; an absent `account` differs from
 * an empty one.
 */
#pragma once

#include <optional>
#include <string>

namespace core::store::settings {

// The remembered model choice.
struct SelectedModel {
    std::string provider;
    std::optional<std::string> account;
    std::string name;
    std::string variant;
    bool fast = false;

    friend bool operator==(const SelectedModel&, const SelectedModel&) = default;
};

}  // namespace core::store::settings
