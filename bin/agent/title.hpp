#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"

namespace korvel::agent::title {

extern const std::string_view system_prompt;

// Asks the model, once and without retries or tools, for a short title of a conversation that
// starts with `message`; gives a title event.
core::Result<core::session::Event> generate(core::provider::ModelProvider& provider,
                                            const std::string& provider_name,
                                            const core::provider::ModelInfo& model,
                                            std::string_view message,
                                            const core::provider::CancellationCheck& cancelled);

// The title in a model's answer: the first line that gives a non-empty one once headings,
// labels, quotes and a final full stop are taken off, at most 80 characters.
std::optional<std::string> clean(std::string_view answer);

}  // namespace korvel::agent::title
