#pragma once

#include <cstdint>

#include "core/session.hpp"
#include "core/shorten.hpp"

// Keeping tool outcomes within what is left of the model's context window.
namespace korvel::agent::budget {

// The context limit of a window: the window less a tenth of it.
std::uint64_t limit(std::uint64_t window);

// The most a tool outcome keeps whatever the window, in bytes: the window of a model is not
// always known, and an outcome past this could never be sent.
inline constexpr std::uint64_t outcome_limit = std::uint64_t{4} << 20;

using core::shorten::cut;
using core::shorten::size;

// Tokens the effective conversation is estimated to use: text bytes halved plus the tokens the
// provider last reported.
std::uint64_t estimate(const core::session::Session& session);

}  // namespace korvel::agent::budget
