#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/provider_error.hpp"
#include "core/tool.hpp"

// The largest request body each service takes, and the room its history has in it. Every
// provider builds its history through `history::view` with that room and checks the body before
// it sends it.
namespace provider_common::request_limit {

// The Messages API documents 32 MB.
inline constexpr std::uint64_t anthropic = 32'000'000;
// Gemini documents 20 MB for a whole request with its inline files.
inline constexpr std::uint64_t google = 20'000'000;
// The services that document none (OpenAI's Codex back end, OpenRouter, xAI, DeepSeek, Kimi, the
// local servers): below the smallest limit seen refused in practice (25 MiB).
inline constexpr std::uint64_t fallback = 20'000'000;

// The bytes the history may take in a request of at most `limit` bytes that also carries the
// system prompt and the tools.
std::uint64_t room(std::uint64_t limit, const std::optional<std::string>& system,
                   const std::vector<core::extension::tool::ToolInfo>& tools);

// The request error of a body past the limit, which is then not sent; none when it fits.
std::optional<core::provider::ModelProviderError> check(std::uint64_t size, std::uint64_t limit);

}  // namespace provider_common::request_limit
