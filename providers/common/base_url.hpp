#pragma once

#include <expected>
#include <string>
#include <string_view>

#include "core/provider_error.hpp"

namespace provider_common::http {

// The configured base URL without white space around it and without trailing "/"; `label`
// names the setting in the error ("Anthropic base URL").
std::expected<std::string, core::provider::ModelProviderError> base_url(std::string configured,
                                                                        std::string_view label);

}  // namespace provider_common::http
