#pragma once

#include "providers/common/chat/policy.hpp"

namespace kimi {

// How Kimi's chat-completions API differs from the others: a call piece without `index` finds
// its call by id, usage counts are the largest reported (cache writes included, at chunk and
// choice level), the answers up to the next prompt or tool result form one assistant message
// (none for thinking alone), text is continued as `partial`, tools carry `strict`, a tool call
// that fails validation has no stop reason, a saved session is the prompt-cache key, and
// `msh-request-id` names the request.
const provider_common::chat::Policy& policy();

}  // namespace kimi
