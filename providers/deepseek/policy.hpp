#pragma once

#include "providers/common/chat/policy.hpp"

namespace deepseek {

// How DeepSeek's chat-completions API differs from the others: call pieces join by index, usage
// records are counted as increments, any JSON value is valid arguments, two more finish reasons
// fail, the answers up to the next prompt or tool result form one assistant message (with only
// DeepSeek's own thinking), text is continued as a prefix, and the output limit is sent.
const provider_common::chat::Policy& policy();

}  // namespace deepseek
