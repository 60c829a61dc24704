#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/session.hpp"

// Shortening what a conversation holds to a size in bytes: the head and the tail around a notice
// of what was left out, cut at character boundaries. The tool outcomes of the agent and the
// history of a request to a service are shortened the same way.
namespace core::shorten {

// The text cut to about `left` bytes (the notice comes on top) when it is larger.
std::string text(std::string_view text, std::uint64_t left);

// The outcome's size in bytes: its message, or its text and compact JSON contents (files count
// nothing).
std::uint64_t size(const session::ToolOutcome& outcome);

// The outcome cut to `left` bytes when it is larger; files are kept after the text.
session::ToolOutcome cut(session::ToolOutcome outcome, std::uint64_t left);

}  // namespace core::shorten
