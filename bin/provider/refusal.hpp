#pragma once

#include <memory>
#include <string>

#include "core/provider.hpp"

// A service that refuses the credential (HTTP 401 or 403) is answered with the way out: log in
// again.
namespace korvel::provider::refusal {

// Whether the error, or the error a retry wraps, is a 401 or 403 answer.
bool refused(const core::provider::ModelProviderError& error);

// The provider, whose refused requests (models and invocations) end their message with "; log in
// again with `korvel auth login {}`" filled with `login_arguments`. Logins are passed through:
// a refused key there is answered by asking for another.
std::unique_ptr<core::provider::ModelProvider> with_login_hint(
    std::unique_ptr<core::provider::ModelProvider> provider, std::string login_arguments);

}  // namespace korvel::provider::refusal
