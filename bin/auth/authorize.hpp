#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "platform/tcp.hpp"

// The browser half of a login: shows the authorization URL, opens it on request, and returns
// the URL that the browser was redirected to, caught on 127.0.0.1 or pasted by the user.
namespace korvel::auth::authorize {

// A redirect that a listener on 127.0.0.1 can catch.
struct Redirect {
    std::string url;
    std::uint16_t port = 0;
    std::string path;
    // The authorization URL's "state", which the redirect of this login brings back.
    std::optional<std::string> state;
};

// The first "redirect_uri" or "callback_url" pair of the authorization URL, when it is http on
// "localhost" or "127.0.0.1" (port 80 when it names none), with the URL's first "state".
std::optional<Redirect> redirect(const std::string& authorization_url);

// The redirect URL; empty with `cancelled` set when the user cancelled. Never fails: a busy port,
// a browser that cannot open or a console error all leave pasting the URL.
std::string authorize(const std::string& authorization_url, bool& cancelled);

// The same with a listening socket that the caller bound and named in the redirect.
std::string authorize_bound(const std::string& authorization_url, bool& cancelled,
                            platform::tcp::Listener listener);

// The listener for the redirect: one 127.0.0.1 socket on its port, none when it is taken.
std::optional<platform::tcp::Listener> listen(const Redirect& redirect);

}  // namespace korvel::auth::authorize
