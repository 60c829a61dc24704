#pragma once

#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

// An absolute URL taken apart, through libcurl's URL parser (the one that the requests go
// through), for titles and for following redirects.
namespace web::tools::fetch {

class Address {
  public:
    // The URL, or the parser's reason.
    static std::expected<Address, std::string> parse(std::string_view text);

    // The URL that a `Location` value names, resolved against this one.
    std::expected<Address, std::string> join(std::string_view location) const;

    // As the parser writes it.
    const std::string& text() const { return text_; }
    // In lower case.
    const std::string& scheme() const { return scheme_; }
    // Empty when there is none.
    const std::string& host() const { return host_; }
    // Only when the URL names one that is not the scheme's default.
    const std::optional<std::string>& port() const { return port_; }
    const std::string& path() const { return path_; }
    const std::optional<std::string>& query() const { return query_; }
    const std::optional<std::string>& fragment() const { return fragment_; }
    // The text without user name and password.
    const std::string& without_credentials() const { return public_text_; }
    // Scheme, host and port (the default one when none is named): where the request goes.
    std::string origin() const;

  private:
    Address() = default;
    static std::expected<Address, std::string> from(const std::string& text, const char* base);

    std::string text_;
    std::string scheme_;
    std::string host_;
    std::optional<std::string> port_;
    std::string effective_port_;
    std::string path_;
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
    std::string public_text_;
};

// The scheme before the first ":" when the text starts with one ("mailto" of "mailto:x"),
// lowered; none when it does not.
std::optional<std::string> lexical_scheme(std::string_view text);

}  // namespace web::tools::fetch
