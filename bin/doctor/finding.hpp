#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One thing that `korvel doctor` found, and how to fix it.
namespace korvel::doctor {

enum class Level { Ok, Warning, Error };

struct Finding {
    std::string title;
    std::optional<std::string> fix;
    Level level = Level::Ok;

    static Finding ok(std::string title) { return {std::move(title), std::nullopt, Level::Ok}; }
    static Finding warning(std::string title, std::string fix) {
        return {std::move(title), std::move(fix), Level::Warning};
    }
    static Finding error(std::string title, std::optional<std::string> fix) {
        return {std::move(title), std::move(fix), Level::Error};
    }
};

using Findings = std::vector<Finding>;

// The text with its first character in upper case (the full mapping: "ß" becomes "SS").
std::string sentence(std::string_view text);

}  // namespace korvel::doctor
