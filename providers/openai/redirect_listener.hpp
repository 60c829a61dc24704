#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "core/provider.hpp"

// The loopback half of a browser login: the local HTTP listener that catches the browser's
// redirect. The console prompt with pasting and browser opening is the login command's; this
// is what a login needs of it.
namespace openai::oauth {

// A redirect that a listener on 127.0.0.1 can catch.
struct LoopbackRedirect {
    std::string url;
    std::uint16_t port = 0;
    std::string path;
};

// The redirect that the authorization URL names in its first "redirect_uri" or "callback_url"
// pair, when it is http on "localhost" or "127.0.0.1" (the port defaulting to 80).
std::optional<LoopbackRedirect> loopback_redirect(const std::string& authorization_url);

// Serves 127.0.0.1 on the redirect's port until the browser requests the redirect's path: that
// request gets a page telling the user to return to the terminal, any other one a 404.
class RedirectListener {
  public:
    // None when the port cannot be bound.
    static std::unique_ptr<RedirectListener> bind(const LoopbackRedirect& redirect);
    ~RedirectListener();

    // The URL the browser was redirected to (the redirect's origin with the requested path and
    // query); none once `stop` answers true, which is asked every 100 ms.
    std::optional<std::string> wait(const std::function<bool()>& stop);

    struct Server;

  private:
    explicit RedirectListener(std::unique_ptr<Server> server);
    std::unique_ptr<Server> server_;
};

// A browser authorizer that shows the authorization URL with `present` and returns the
// redirect that the listener catches (an empty text once `cancelled` answers true).
core::provider::LoginMethod::Browser listening_authorizer(
    std::function<void(const std::string& url)> present, std::function<bool()> cancelled);

}  // namespace openai::oauth
