#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "core/session.hpp"
#include "extensions/browser/src/browser.hpp"
#include "extensions/common/parameters.hpp"

// What the browser tools share besides their calls: the tab parameter, the schema fragments of
// their parameters, the notes of their results, their time limits, titles and workspace.
namespace browser::tools {

// A tab as the `tab` parameters name it; 0 is read and then names no tab.
using TabNumber = std::uint32_t;

// An optional tab number, also as JSON text inside a string; null is none.
inline constexpr auto tab_kind = extension_common::parameters::lenient_optional(core::json::u32);

// The longest time limit a call may give.
inline constexpr std::uint64_t timeout_limit = 120000;

// The "tab" property of the tools' schemas.
nlohmann::json tab_schema();

// An integer property of milliseconds from 1 to the limit.
nlohmann::json timeout_schema(std::uint64_t fallback, std::string_view description);

// Adds the text to the result's "note", after a space when it already holds a text.
void note(nlohmann::json& result, std::string_view text);

// The instant `timeout_ms` milliseconds from now, for values from 1 to the limit.
std::expected<browser::Clock::time_point, std::string> deadline(std::uint64_t timeout_ms);

// The text on one line and cut to 80 characters, for call titles.
std::string title_part(std::string_view text);

// The directory of the session's current workspace, if it has one.
std::optional<std::filesystem::path> workspace_of(const core::session::Session& session);

}  // namespace browser::tools
