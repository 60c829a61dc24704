#pragma once

#include "providers/common/chat/stream.hpp"

// The decoding of LM Studio's streamed answers, on the shared chat-completions engine.
namespace lmstudio::stream {

using provider_common::chat::Choice;
using provider_common::chat::Chunk;
using provider_common::chat::Completion;
using provider_common::chat::Delta;
using provider_common::chat::TokenUsage;
using provider_common::chat::ToolCall;

// The events of one streamed answer under LM Studio's rules; no response header names it.
class Stream final : public core::Iterator<core::session::Event> {
  public:
    // Each piece of content renews `progress` (none: nothing to renew).
    explicit Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
                    std::shared_ptr<net::http::Progress> progress = nullptr);

    std::optional<core::session::Event> next() override { return inner_.next(); }

  private:
    provider_common::chat::Stream inner_;
};

}  // namespace lmstudio::stream
