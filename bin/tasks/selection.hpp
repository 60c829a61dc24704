#pragma once

#include <optional>
#include <span>
#include <string>

#include "bin/tasks/tasks.hpp"

namespace korvel::tasks {

// The parts of a task's model that a call chose, trimmed and checked.
struct Selection {
    std::optional<std::string> account;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> variant;

    static Answer<Selection> make(std::optional<std::string> account,
                                  std::optional<std::string> provider,
                                  std::optional<std::string> model,
                                  std::optional<std::string> variant);

    bool empty() const { return !account && !provider && !model && !variant; }
};

// The tools that a read-only task keeps.
bool read_only(std::string_view tool);

}  // namespace korvel::tasks

namespace korvel::tasks::access {

// The error for the first disabled name that is not offered.
Answer<void> check(std::span<const std::string> disabled, std::span<const std::string> offered);

}  // namespace korvel::tasks::access
