#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"

namespace korvel::mcp::auth::oauth {

// An absolute URL as the parser writes it, with its parts.
class Url {
  public:
    // The URL, or the parser's reason.
    static std::expected<Url, std::string> parse(std::string_view text);

    // Lower-case scheme and host, no default port, an empty path written "/"; two URLs are the
    // same address when these texts are equal.
    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    // An IPv6 address keeps its brackets.
    const std::string& host() const { return host_; }
    // "scheme://host[:port]".
    const std::string& origin() const { return origin_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    bool has_userinfo() const { return userinfo_; }
    bool has_fragment() const { return fragment_; }

    friend bool operator==(const Url& a, const Url& b) { return a.text_ == b.text_; }

  private:
    Url() = default;

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::string origin_;
    std::string path_;
    std::optional<std::string> query_;
    bool userinfo_ = false;
    bool fragment_ = false;
};

// The text as a URL that only https, or http to this machine, may have: no user information,
// no fragment, no white space or control character. `label` names the URL in the messages.
core::Result<Url> secure_url(std::string_view text, std::string_view label);

// localhost (any case), 127.x.x.x or ::1.
bool loopback(const Url& url);

}  // namespace korvel::mcp::auth::oauth
