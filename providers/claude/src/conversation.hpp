#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"

// The session rebuilt as the Messages-format conversation that one Claude Code child is given:
// Claude Code keeps nothing between invocations, so every invocation replays all of it.
namespace claude::conversation {

using core::provider::ModelProviderError;

// User and assistant messages in turn, the last one the user's; each {"role", "content",
// "model" when known, "usage" when reported}.
class Conversation {
  public:
    explicit Conversation(std::vector<nlohmann::json> messages) : messages_(std::move(messages)) {}

    const std::vector<nlohmann::json>& messages() const { return messages_; }
    std::vector<nlohmann::json> take() && { return std::move(messages_); }

    // Gives `resolved` to the assistant messages of no model or of the model `requested`.
    void stamp(std::string_view requested, std::string_view resolved);
    // Marks one prompt-cache breakpoint: the last block of the user message before the last one,
    // or of the last one when it is the only one.
    void cache();

  private:
    std::vector<nlohmann::json> messages_;
};

// With `room`, the history is shortened to take at most that many bytes.
std::expected<Conversation, ModelProviderError> build(
    const core::session::Session& session, std::optional<std::uint64_t> room = std::nullopt);

}  // namespace claude::conversation
