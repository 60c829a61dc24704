#pragma once

#include "providers/common/chat/policy.hpp"

namespace lmstudio {

// How LM Studio's chat-completions API differs from the others: the variants "on" and "off" are
// sent as the efforts "medium" and "none", images are PNG, JPEG or WebP only, reasoning arrives
// under `reasoning` as well as `reasoning_content`, each usage record replaces the last, a call
// piece without `index` opens a call when it carries an `id`, thinking is replayed only from
// LM Studio's own invocations, and no header names the request.
const provider_common::chat::Policy& policy();

}  // namespace lmstudio
