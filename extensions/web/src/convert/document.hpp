#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "extensions/web/src/convert/format.hpp"

namespace web::convert {

// A decoded body.
struct Document {
    std::string text;  // UTF-8
    bool html = false;

    // The body decoded by its declared charset, its byte-order mark or, for HTML, its meta
    // charset, and told HTML or text; a body that is neither fails.
    static core::Result<Document> from(std::optional<std::string_view> content_type,
                                       std::string_view body);

    // The part of an HTML page that a CSS selector or a heading's text picks.
    core::Result<Document> select(std::string_view selector) const;

    // What goes back to the model: HTML in the format, other text unchanged.
    core::Result<std::string> render(Format format) const;
};

}  // namespace web::convert
