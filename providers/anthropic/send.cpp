/*
 * Sends a request and sorts the outcome: a 2xx response is passed on, and anything else becomes a
 * Failure whose error has been through the retry classification. The two helpers below fix which
 * header and which body members the shared HTTP code looks at.
 */
#include "providers/anthropic/send.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "providers/common/error_body.hpp"
#include "providers/common/request_id.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/status.hpp"

namespace anthropic {

namespace http = provider_common::http;
using core::provider::ModelProviderError;

std::expected<net::http::Response, Failure> send(const net::http::Client& client,
                                                 net::http::Request request) {
    auto response = client.send(std::move(request));
    // No answer arrived, so there is no request id to report.
    if (!response)
        return std::unexpected(
            Failure{std::nullopt, provider_common::retry::transport::error(response.error())});
    std::uint16_t status = response->status();
    if (status >= 200 && status <= 299) return std::move(*response);

    // The id and the retry hints must be taken from the headers before error_detail below, which
    // is given the response itself by move.
    auto id = request_id(response->headers());
    auto hints = provider_common::retry::http::hints(response->headers(), status,
                                                     std::chrono::system_clock::now());
    auto detail = http::error_detail(std::move(*response), error_message);
    std::string message = http::status_message("Anthropic API", status, detail.detail, id);
    ModelProviderError error = ModelProviderError::Api{status, std::move(message)};
    return std::unexpected(Failure{
        std::move(id),
        provider_common::retry::http::classify(std::move(error), status, detail.body, hints)});
}

std::optional<std::string> request_id(const net::http::Headers& headers) {
    return http::request_id(headers, "request-id");
}

std::optional<std::string> error_message(const nlohmann::json& body) {
    return http::standard_message(body);
}

}  // namespace anthropic
