#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which requests the server takes: the `Host` and `Origin` a browser sends must name the
// server or an allowed page, and with a bearer token set every request must carry it.
namespace korvel::serve::http::guard {

// An IPv4 address in 127.0.0.0/8 or the IPv6 address ::1, as the canonical text of an address.
bool loopback(std::string_view address);

class Guard {
  public:
    // `address` is the bound address's text, `port` the bound port; a trailing "/" of an
    // allowed origin is dropped. Off loopback any `Host` is taken.
    Guard(std::string_view address, std::uint16_t port, const std::vector<std::string>& allowed,
          std::optional<std::string> token);

    // Why the request is refused, or nothing.
    std::optional<std::string> refuse(const std::optional<std::string>& host,
                                      const std::optional<std::string>& origin) const;
    // Whether the `Authorization` header carries the bearer token; always without a token.
    bool admits(const std::optional<std::string>& authorization) const;
    bool has_token() const { return token_.has_value(); }
    // On loopback, processes of other users are strangers that need the token.
    bool serves_own_user_only() const { return hosts_.has_value(); }

  private:
    std::vector<std::string> origins_;
    std::optional<std::vector<std::string>> hosts_;
    std::optional<std::string> token_;
};

}  // namespace korvel::serve::http::guard
