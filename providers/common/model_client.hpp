#pragma once

#include <expected>
#include <string>

#include "core/provider_error.hpp"
#include "providers/common/http_client.hpp"

namespace provider_common::http {

// The client of a model service: 30 seconds to connect, 10 minutes for the headers and for each
// silence of a streamed answer. A client that cannot be made is a configuration error.
std::expected<Client, core::provider::ModelProviderError> model_client(std::string user_agent);

}  // namespace provider_common::http
