#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace provider_common::http {

// The status as its number and standard reason phrase ("429 Too Many Requests"), or with
// "<unknown status code>" for a code that has none (529).
std::string status_text(std::uint16_t status);

// What a 413 refusal adds to its message.
inline constexpr std::string_view too_large_hint =
    ". The request is larger than the service takes: run /compact to shorten the conversation, or "
    "start a new session";

// "{service} returned {status text}{: detail}{ (request ID: id)}", the message of a refusal; the
// parts in braces only when the detail is not empty and when there is an ID. A 413 adds
// `too_large_hint`.
std::string status_message(std::string_view service, std::uint16_t status, std::string_view detail,
                           const std::optional<std::string>& request_id);

}  // namespace provider_common::http
