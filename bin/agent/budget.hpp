#pragma once

#include <cstdint>

#include "core/session.hpp"

// Keeping tool outcomes within what is left of the model's context window.
namespace korvel::agent::budget {

// The context limit of a window: the window less a tenth of it.
std::uint64_t limit(std::uint64_t window);

// The outcome's size in bytes: its message, or its text and compact JSON contents (files count
// nothing).
std::uint64_t size(const core::session::ToolOutcome& outcome);

// Tokens the effective conversation is estimated to use: text bytes halved plus the tokens the
// provider last reported.
std::uint64_t estimate(const core::session::Session& session);

// The outcome cut to `left` bytes when it is larger: the head and the tail around a notice of
// what was left out, cut at character boundaries; files are kept after the text.
core::session::ToolOutcome cut(core::session::ToolOutcome outcome, std::uint64_t left);

}  // namespace korvel::agent::budget
