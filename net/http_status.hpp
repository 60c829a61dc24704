#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

namespace net::http {

// The standard reason phrase of an HTTP status ("Too Many Requests" for 429), or none for a code
// that has none (529).
std::optional<std::string_view> reason_phrase(std::uint16_t status);

}  // namespace net::http
