#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "net/http_client.hpp"
#include "providers/common/connect_failure.hpp"
#include "providers/ollama/ollama.hpp"

// Every request of the provider goes through here: the client, the status check with the
// server's message, JSON answers, and how failures are worded and classified for retrying.
namespace ollama::http {

// No retries; the connect limit is the smaller of `limit` and 30 seconds, and `limit` bounds
// the wait for the headers and then each silence of the body.
Outcome<net::http::Client> client(std::chrono::milliseconds limit);

// The response when its status is in 200..299, its body unread; otherwise the "Ollama API
// returned …" error, classified for retrying.
Outcome<net::http::Response> send(const net::http::Client& client, net::http::Request request);

// The message of an Ollama error body: its `error` (or the body), then that one's `message`
// (or itself), when that is a string.
std::optional<std::string> error_message(const nlohmann::json& body);

using provider_common::http::not_connected;

// A request without a response, or a body that failed to read: the failure's chain, with a
// hint at the start command when no connection was made; retryable for transient causes.
ModelProviderError transport_error(const net::http::Failure& failure);

// "invalid Ollama response: {}" with the reader's message.
ModelProviderError invalid_response(const core::json::Fault& fault);

// The whole body of a successful answer read as one record of `kind`.
template <class K>
Outcome<typename K::Value> json(net::http::Response response, const K& kind) {
    auto text = response.read_to_end();
    if (!text) return std::unexpected(transport_error(text.error()));
    auto value = core::json::read_text(kind, *text);
    if (!value) return std::unexpected(invalid_response(value.error()));
    return std::move(*value);
}

}  // namespace ollama::http
