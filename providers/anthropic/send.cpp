#include "providers/anthropic/send.hpp"

#include <chrono>
#include <utility>

#include <fmt/format.h>

#include "providers/common/error_body.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/status.hpp"

namespace anthropic {

namespace http = provider_common::http;
using core::provider::ModelProviderError;

std::expected<http::Response, Failure> send(const http::Client& client, http::Request request) {
    auto response = client.send(std::move(request));
    if (!response) return std::unexpected(Failure{std::nullopt, transport_error(response.error())});
    std::uint16_t status = response->status();
    if (status >= 200 && status <= 299) return std::move(*response);

    auto id = request_id(response->headers());
    auto hints = provider_common::retry::http::hints(response->headers(), status,
                                                     std::chrono::system_clock::now());
    auto detail = http::error_detail(std::move(*response), error_message);
    std::string message =
        fmt::format("Anthropic API returned {}{}{}", provider_common::http::status_text(status),
                    detail.detail.empty() ? std::string() : fmt::format(": {}", detail.detail),
                    id ? fmt::format(" (request ID: {})", *id) : std::string());
    ModelProviderError error = ModelProviderError::Api{status, std::move(message)};
    return std::unexpected(Failure{
        std::move(id),
        provider_common::retry::http::classify(std::move(error), status, detail.body, hints)});
}

std::optional<std::string> request_id(const http::Headers& headers) {
    auto value = headers.find("request-id");
    if (!value) return std::nullopt;
    for (char c : *value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return std::string(*value);
}

ModelProviderError transport_error(const http::Failure& failure) {
    return provider_common::retry::transport::classify(
        ModelProviderError::Transport{failure.chain()}, failure);
}

std::optional<std::string> error_message(const nlohmann::json& body) {
    return http::standard_message(body);
}

}  // namespace anthropic
