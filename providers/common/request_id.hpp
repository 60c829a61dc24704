#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "net/http_headers.hpp"

namespace provider_common::http {

// The first value of the header as the service sent it, when every byte of it is a tab or
// printable ASCII (so that it is safe to show); an empty value counts.
std::optional<std::string> request_id(const net::http::Headers& headers, std::string_view name);

}  // namespace provider_common::http
