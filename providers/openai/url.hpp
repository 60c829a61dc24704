#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>

#include "providers/common/form.hpp"

// URLs for the login: parsing through libcurl's URL parser.
namespace openai::url {

using Pairs = provider_common::form::Pairs;

struct Handle;

// An absolute URL.
class Url {
  public:
    // The URL, or the parser's message.
    static std::expected<Url, std::string> parse(const std::string& text);

    // The reference (such as "/path?query") resolved against this URL.
    std::expected<Url, std::string> join(const std::string& reference) const;
    // This URL with the pairs appended to its query.
    Url with_query(const Pairs& pairs) const;

    const std::string& text() const { return text_; }
    const std::string& scheme() const { return scheme_; }
    const std::string& host() const { return host_; }
    // The port written in the URL, else the scheme's default.
    std::optional<std::uint16_t> port() const { return port_; }
    const std::string& path() const { return path_; }
    // The query's pairs, decoded, in order.
    Pairs query_pairs() const;

  private:
    Url() = default;
    static std::expected<Url, std::string> read(const Handle& handle);

    std::string text_, scheme_, host_, path_;
    std::optional<std::uint16_t> port_;
    std::optional<std::string> query_;
};

}  // namespace openai::url
