#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "net/http_client.hpp"

namespace provider_common::http {

// At most this much of a failed answer's body is read.
inline constexpr std::size_t error_body_limit = 65'536;
// A detail taken from the raw body text has at most this many characters.
inline constexpr std::size_t detail_limit = 500;

// Finds the service's message in a JSON error body.
using MessageExtractor = std::function<std::optional<std::string>(const nlohmann::json&)>;

struct ErrorDetail {
    std::optional<nlohmann::json> body;  // when the whole body text is one JSON document
    std::string detail;                  // possibly empty
};

// The body, up to the limit, as UTF-8 with U+FFFD for invalid bytes; or the read's failure.
std::expected<std::string, net::http::Failure> error_body(net::http::Response response);

// The body text, or "failed to read error response body: {}" with the failure's chain.
std::expected<std::string, std::string> error_text(net::http::Response response);

// The parsed body and a short detail: the extracted message unchanged, else the trimmed body
// text cut to `detail_limit` characters.
ErrorDetail error_detail(net::http::Response response, const MessageExtractor& message);

// The member "error" (or the value), then its member "message" (or itself), when a string.
std::optional<std::string> standard_message(const nlohmann::json& body);

}  // namespace provider_common::http
