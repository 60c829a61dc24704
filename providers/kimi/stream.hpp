#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "providers/common/chat/stream.hpp"

// The decoding of Kimi's streamed answers, on the shared chat-completions engine.
namespace kimi {

using provider_common::chat::Choice;
using provider_common::chat::Chunk;
using provider_common::chat::Completion;
using provider_common::chat::Delta;
using provider_common::chat::Queue;
using provider_common::chat::TokenUsage;
using provider_common::chat::ToolCall;
// The running counts: each the largest reported so far.
using Tokens = provider_common::chat::Largest;

// The events of one streamed answer under Kimi's rules.
class Stream final : public core::Iterator<core::session::Event> {
  public:
    Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
           std::optional<std::string> request_id);

    std::optional<core::session::Event> next() override { return inner_.next(); }

  private:
    provider_common::chat::Stream inner_;
};

// The message text of an in-stream error value, when it has one.
std::optional<std::string> error_message(const nlohmann::json& value);

}  // namespace kimi
