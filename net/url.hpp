#pragma once

#include <expected>
#include <string>
#include <string_view>

// Absolute URLs, through libcurl's URL parser.
namespace net::url {

class Url {
  public:
    // The URL, or the parser's reason (such as "bad scheme"). Any scheme is accepted, so that
    // callers can refuse one with their own message.
    static std::expected<Url, std::string> parse(std::string_view text);

    // The text as parsing writes it: lower-case scheme and host, no default port, an empty
    // path written "/". Two URLs are the same address when these texts are equal.
    const std::string& normalized() const { return normalized_; }
    // In lower case.
    const std::string& scheme() const { return scheme_; }
    // In ASCII lower case (other letters as written; an IPv6 address in brackets); empty when
    // the URL has none.
    const std::string& host() const { return host_; }

  private:
    Url() = default;

    std::string normalized_;
    std::string scheme_;
    std::string host_;
};

// The reference (absolute, or relative such as a redirect's `Location`) resolved against the
// absolute base, in the parser's form; or the parser's reason.
std::expected<std::string, std::string> resolve(std::string_view base, std::string_view reference);

// The text with a URL password replaced by "***": a URL with a password comes back in its
// parsed form (as `Url::normalized`); a text without a scheme (`user:pw@proxy:3128`), or one
// that does not parse, keeps its form with what lies between the first ":" of its user
// information and the last "@" before its path hidden. Anything else is returned unchanged.
std::string hide_password(std::string_view text);

// The text for a message: user information and the query (with all that follows) become "…",
// as in `https://…@h/mcp?…`. Works on any text, parsed or not.
std::string masked(std::string_view text);

}  // namespace net::url
