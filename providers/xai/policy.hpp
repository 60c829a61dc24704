#pragma once

#include "providers/common/chat/policy.hpp"

namespace xai {

// How xAI's chat-completions API differs from the others: call pieces under one index split on
// a new id, usage records are snapshots with a cost in ticks, arguments must be JSON objects,
// every answer is its own assistant message, and a saved session is named in `x-grok-conv-id`.
const provider_common::chat::Policy& policy();

}  // namespace xai
