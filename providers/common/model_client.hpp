#pragma once

#include <chrono>
#include <expected>
#include <string>

#include "core/provider_error.hpp"
#include "net/http_client.hpp"

namespace provider_common::http {

// The client of a model service: `limit` (10 minutes unless a local server's settings say
// otherwise) for the headers, for each silence of a streamed answer and for each stretch of it
// without progress (once its decoder watches the response's `progress` mark: keep-alives and
// pings don't count), and the smaller of it and 30 seconds to connect. A client that cannot be
// made is a configuration error.
std::expected<net::http::Client, core::provider::ModelProviderError> model_client(
    std::string user_agent, std::chrono::milliseconds limit = std::chrono::seconds(600));

}  // namespace provider_common::http
