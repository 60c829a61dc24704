#pragma once

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "providers/claude/src/tools.hpp"

// The numbered content blocks of one streamed Claude Code message, turned into response items.
namespace claude::stream::blocks {

using core::provider::ModelProviderError;
using core::session::Event;
template <class T>
using Result = std::expected<T, ModelProviderError>;

struct Block {
    std::string kind;
    std::string id;         // tool calls only
    std::string arguments;  // tool calls: the fragments, or at the stop the start's input
    std::string signature;  // thinking only
    std::optional<nlohmann::json> input;
    bool closed = false;

    Event arguments_event() const;
};

class Blocks {
  public:
    Result<std::vector<Event>> start(std::uint64_t index, const nlohmann::json& block,
                                     const tools::Tools& tools);
    Result<std::optional<Event>> delta(std::uint64_t index, const nlohmann::json& delta);
    Result<std::optional<Event>> stop(std::uint64_t index);
    // Every block closed and every tool call's arguments a JSON object.
    Result<void> finish() const;
    // The arguments that arrived for the tool calls a failure cut off.
    std::vector<Event> abort();
    bool has_tools() const;

  private:
    std::map<std::uint64_t, Block> blocks_;
};

// A provider-state event holding the value's compact JSON text.
Event state(const nlohmann::json& value);
// The string under `key` of a delta.
Result<std::string> fragment(const nlohmann::json& delta, std::string_view key);

}  // namespace claude::stream::blocks
