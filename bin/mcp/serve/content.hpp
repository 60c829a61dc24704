#pragma once

#include <cstddef>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/session.hpp"

// Tool outcomes as MCP tool results and content blocks.
namespace korvel::mcp::serve::content {

nlohmann::json text(std::string_view text);
// The block of one content; `position` names a file that is neither image nor audio.
nlohmann::json block(std::size_t position, const core::session::Content& content);
// A result that reports the message as an error.
nlohmann::json error(std::string_view message);
nlohmann::json result(const core::session::ToolOutcome& outcome);

}  // namespace korvel::mcp::serve::content
