#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "providers/common/form.hpp"

namespace anthropic {

using QueryPairs = provider_common::form::Pairs;

// An absolute URL that can take path segments; request URLs are derived from it.
class BaseUrl {
  public:
    // None when the text is no absolute URL or one whose scheme is not followed by "/".
    static std::optional<BaseUrl> parse(std::string_view text);

    // The URL with each segment appended as one percent-encoded path segment (after dropping an
    // empty last segment) and the pairs appended to the query in form encoding.
    std::string join(const std::vector<std::string>& segments, const QueryPairs& query) const;

  private:
    BaseUrl() = default;

    // The parts as the URL parser normalised them.
    std::string origin_;  // scheme, "://", user information, host and port
    std::string path_;    // starts with "/"
    std::optional<std::string> query_;
    std::optional<std::string> fragment_;
};

// One path segment, percent-encoded so that it stays one segment ("/" and "%" included).
std::string encode_segment(std::string_view segment);

}  // namespace anthropic
