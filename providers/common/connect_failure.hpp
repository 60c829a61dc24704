#pragma once

#include "net/http_failure.hpp"

namespace provider_common::http {

// Whether the failure says that no connection could be made, as opposed to one that broke or
// went silent after it was made; a local server's messages then hint at starting it.
bool not_connected(const net::http::Failure& failure);

}  // namespace provider_common::http
