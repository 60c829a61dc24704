#pragma once

#include <optional>
#include <string>

#include "core/result.hpp"

namespace korvel::auth::fallback {

// Before a conversation: when the model's account (or, without a model, every provider) is not
// logged in, offers the login. Acts only when standard input, output and error are terminals.
core::Result<void> ensure(const std::optional<std::string>& model);

// "◆" and the message in bold on standard error.
void notice(std::string_view message);

}  // namespace korvel::auth::fallback
