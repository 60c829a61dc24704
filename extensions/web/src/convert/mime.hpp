#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace web::convert {

// The media type of a `Content-Type` value: before any ";", trimmed, ASCII lower case; empty
// without a value.
std::string mime(std::optional<std::string_view> content_type);

// The media type of a body that goes back as a file (PNG, JPEG, GIF, WebP or PDF): the declared
// one, or for an undeclared or octet-stream body the one its first bytes show; none for others.
std::optional<std::string> file_type(std::optional<std::string_view> content_type,
                                     std::string_view body);

// Whether an essence is HTML, or text of another kind.
bool is_html(std::string_view essence);
bool is_text(std::string_view essence);

}  // namespace web::convert
