/*
 * Turns a user agent and one time limit into client options and returns either the created client
 * or a configuration error with the rendered cause.
 */
#include "providers/common/model_client.hpp"

#include <algorithm>
#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace provider_common::http {

std::expected<net::http::Client, core::provider::ModelProviderError> model_client(
    std::string user_agent, std::chrono::milliseconds limit) {
    net::http::Options options;
    options.user_agent = std::move(user_agent);
    // The explicit template argument brings both operands to milliseconds: a limit of 600 seconds
    // gives 30 seconds here, a limit of 5 seconds stays 5.
    options.connect_timeout = std::min<std::chrono::milliseconds>(limit, std::chrono::seconds(30));
    options.header_timeout = limit;
    options.idle_timeout = limit;
    // An answer that only keeps its connection alive ends as one that went silent.
    options.progress_timeout = limit;
    auto client = net::http::Client::create(std::move(options));
    if (!client)
        return std::unexpected<core::provider::ModelProviderError>(
            core::provider::ModelProviderError::Config{
                fmt::format("failed to create the HTTP client: {}", client.error().render())});
    return std::move(*client);
}

}  // namespace provider_common::http
