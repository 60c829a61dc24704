/*
 * Carries requests to the LM Studio server and turns what can go wrong into provider errors.
 * `send` returns a response only for a 2xx status, with its body still unread; connection failures
 * go through `transport_error`, and other statuses become API errors classified for retrying. The
 * messages add what the user can do about it.
 */
#include "providers/lmstudio/http.hpp"

#include <fmt/format.h>

#include "providers/common/connect_failure.hpp"
#include "providers/common/error_body.hpp"
#include "providers/common/model_client.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/status.hpp"

namespace lmstudio::http {

namespace {

namespace common = provider_common::http;

}  // namespace

Outcome<net::http::Client> client(std::chrono::milliseconds limit) {
    return common::model_client("korvel/0.0.87", limit);
}

Outcome<net::http::Response> send(const net::http::Client& client, net::http::Request request) {
    auto response = client.send(std::move(request));
    if (!response) return std::unexpected(transport_error(response.error()));
    std::uint16_t status = response->status();
    if (status >= 200 && status <= 299) return std::move(*response);

    // The hints come from the headers, so they must be taken before `error_detail` consumes the
    // response to read its body.
    auto hints = provider_common::retry::http::hints(response->headers(), status,
                                                     std::chrono::system_clock::now());
    auto detail = common::error_detail(std::move(*response), error_message);
    std::string message =
        common::status_message("LM Studio API", status, detail.detail, std::nullopt);
    // A 401 means that the server wants a token, so the message names the variable to set.
    if (status == 401)
        message += fmt::format(" (set {} to an API token of the server)", token_variable);
    return std::unexpected(provider_common::retry::http::classify(
        ModelProviderError::Api{status, std::move(message)}, status, detail.body, hints));
}

std::optional<std::string> error_message(const nlohmann::json& body) {
    return common::standard_message(body);
}

ModelProviderError transport_error(const net::http::Failure& failure) {
    std::string message = failure.chain();
    // The advice to start the server is added only when no connection was made; a failure later in
    // the exchange shows that one is running.
    if (common::not_connected(failure))
        message += fmt::format(" (is the server running? start it with `{}`)", start_command);
    return provider_common::retry::transport::classify(
        ModelProviderError::Transport{std::move(message)}, failure);
}

ModelProviderError invalid_response(const core::json::Fault& fault) {
    return ModelProviderError::Response{
        fmt::format("invalid LM Studio response: {}", fault.render())};
}

}  // namespace lmstudio::http
