#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>

#include "core/duration.hpp"
#include "core/provider_error.hpp"
#include "net/http_client.hpp"

// How failed exchanges with the ChatGPT back end become errors, already classified for retrying.
namespace openai {

using Error = core::provider::ModelProviderError;
template <class T>
using Outcome = std::expected<T, Error>;

inline Error config_error(std::string message) {
    return Error::Config{std::move(message)};
}
inline Error request_error(std::string message) {
    return Error::Request{std::move(message)};
}
inline Error response_error(std::string message) {
    return Error::Response{std::move(message)};
}

// The first "x-request-id" when every byte of it is printable ASCII or a tab.
std::optional<std::string> request_id(const net::http::Headers& headers);

// The response when its status is 200..299 (its body unread); otherwise the error
// "OpenAI Codex API returned {status}{: detail}{ (request ID: id)}", classified for retrying.
Outcome<net::http::Response> checked_response(net::http::Response response);

// The wait that a rate-limit message asks for with "try again in 1.5s" or "… 20ms".
std::optional<core::Duration> rate_limit_delay(std::string_view message);

// A whole number of seconds as its two largest units, zeros dropped: "1h 1m", "1d", "0s".
std::string reset_duration(std::uint64_t seconds);

}  // namespace openai
