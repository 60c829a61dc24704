#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "bin/auth/authorize.hpp"
#include "core/channel.hpp"
#include "platform/tcp.hpp"

namespace korvel::auth::authorize {

// The page that the browser shows once the redirect arrived.
inline constexpr std::string_view page =
    "<!doctype html><title>korvel</title><p>You can close this page and return to the "
    "terminal.</p>";

// The page of a redirect that brings back another state than the login's.
inline constexpr std::string_view foreign_page =
    "<!doctype html><title>korvel</title><p>This answer does not belong to the login that is "
    "waiting, which goes on waiting for its own.</p>";

// Where the listener sends the browser on to the authorization URL. The browser is opened at
// this path of the listener rather than at the authorization URL, as the opener's command line,
// which every user can read, would show the login's state and challenge.
inline constexpr std::string_view start_path = "/korvel/login";

// The URL of the listener's start path; none when the redirect has that path itself.
std::optional<std::string> start_url(const Redirect& redirect);

// Serves connections of this user's processes one at a time until a GET of the redirect's path
// with the login's state arrives (any state when the login sent none): that one gets the page
// and its URL (the redirect's origin with the requested path and query) is sent. Another state
// gets the foreign page, the start path a redirect to `authorization_url`, every other request
// a 404, and a connection of another user a 403 before anything of it is read. Each connection
// has 5 s in all, a request line of at most 8 KiB and headers of at most 64 KiB, and must name
// the listener in its Host header.
void receive(platform::tcp::Listener listener, Redirect redirect, std::string authorization_url,
             core::Sender<std::string> sender);

}  // namespace korvel::auth::authorize
