#pragma once

#include <cstddef>
#include <expected>
#include <optional>
#include <string>
#include <system_error>

namespace korvel::console::prompt::input {

// A one-line text input drawn in place on standard error.
struct Input {
    std::string label;
    std::string hint;  // shown dim while nothing is typed
    bool secret = false;

    // The entered text, trimmed and never empty; none when cancelled.
    std::expected<std::optional<std::string>, std::error_code> run() const;

    std::string render(const std::string& text, bool empty_refused, std::size_t width) const;
    // The row that stays: the entered text (a secret masked), or none for a cancellation.
    std::string summary(const std::optional<std::string>& text, std::size_t width) const;
};

}  // namespace korvel::console::prompt::input
