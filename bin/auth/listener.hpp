#pragma once

#include <string>

#include "bin/auth/authorize.hpp"
#include "core/channel.hpp"
#include "platform/tcp.hpp"

namespace korvel::auth::authorize {

// The page that the browser shows once the redirect arrived.
inline constexpr std::string_view page =
    "<!doctype html><title>korvel</title><p>You can close this page and return to the "
    "terminal.</p>";

// Serves connections one at a time until a GET of the redirect's path arrives: that one gets
// the page and its URL (the redirect's origin with the requested path and query) is sent; every
// other request gets a 404. Each connection has 5 s in all, a request line of at most 8 KiB and
// headers of at most 64 KiB, and must name the listener in its Host header.
void receive(platform::tcp::Listener listener, Redirect redirect, core::Sender<std::string> sender);

}  // namespace korvel::auth::authorize
