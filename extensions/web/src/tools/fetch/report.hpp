#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "core/span.hpp"
#include "extensions/web/src/tools/fetch/exchange.hpp"

// How responses are told: failure messages, the summary of a call's details, file outcomes.
namespace web::tools::fetch {

// "{url} responded with HTTP {status}", with ": " and up to 500 characters of the body.
std::string http_error(const Head& head, std::string_view body);

// Status, size (with "+" when cut) and media type, joined.
core::Spans response_summary(std::uint16_t status, std::uint64_t size, bool truncated,
                             const std::optional<std::string>& content_type);

// An image or PDF as a file, with its size and URL.
core::session::ToolOutcome file(const Head& head, const Body& body, const std::string& media_type,
                                bool selector);

core::Span link(std::string text, core::Style style, std::string target);

}  // namespace web::tools::fetch
