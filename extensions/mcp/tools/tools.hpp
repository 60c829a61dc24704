#pragma once

#include <optional>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/session.hpp"

// MCP content into session contents.
namespace mcp::tools {

// One content block of a tool result: a text, a file of an image or audio block or of an
// embedded resource, else the block as JSON without its "_meta".
core::session::Content from_block(const nlohmann::json& block);

// A resource contents object: a file of its "blob", else a text of its "text"; nothing when it
// has neither or its blob does not decode.
std::optional<core::session::Content> from_resource(const nlohmann::json& resource);

// A file of strict RFC 4648 Base64 data; nothing when it does not decode.
std::optional<core::session::Content> file(std::string_view media_type, std::string_view data);

// An object without its "_meta" member; anything else unchanged.
nlohmann::json without_meta(nlohmann::json value);

}  // namespace mcp::tools
