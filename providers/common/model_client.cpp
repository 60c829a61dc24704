#include "providers/common/model_client.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

namespace provider_common::http {

std::expected<Client, core::provider::ModelProviderError> model_client(std::string user_agent) {
    using std::chrono::seconds;
    Options options;
    options.user_agent = std::move(user_agent);
    options.connect_timeout = seconds(30);
    options.header_timeout = seconds(600);
    options.idle_timeout = seconds(600);
    auto client = Client::create(std::move(options));
    if (!client)
        return std::unexpected<core::provider::ModelProviderError>(
            core::provider::ModelProviderError::Config{
                fmt::format("failed to create the HTTP client: {}", client.error().render())});
    return std::move(*client);
}

}  // namespace provider_common::http
