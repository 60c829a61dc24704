#pragma once

#include <expected>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "net/http_client.hpp"

// The one way every request of the Anthropic provider is sent: an answer outside 200..299 becomes
// an error with the service's message and request id, already classified for retrying.
namespace anthropic {

struct Failure {
    std::optional<std::string> request_id;  // of the service's answer, when it is printable
    core::provider::ModelProviderError error;
};

// The response when its status is in 200..299, its body unread.
std::expected<net::http::Response, Failure> send(const net::http::Client& client,
                                                 net::http::Request request);

// The first "request-id" header, when every byte is a tab or printable ASCII.
std::optional<std::string> request_id(const net::http::Headers& headers);

// The member "error" (or the body), then its member "message" (or itself), when a string.
std::optional<std::string> error_message(const nlohmann::json& body);

}  // namespace anthropic
