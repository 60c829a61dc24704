#pragma once

#include <cstddef>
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

// The files that one tool result hands to the model; those past it stand as notes.
inline constexpr std::size_t max_files = 20;

// A file of strict RFC 4648 Base64 data; nothing when it does not decode. An image or PDF
// whose bytes are not the format it declares, and a file over the size of the largest image
// handed to a model, stand as a note instead: the providers refuse such files, and a refused
// file fails every later request of the session.
std::optional<core::session::Content> file(std::string_view media_type, std::string_view data);

// The text of one result that is handed to the model, as the built-in tools keep their output.
inline constexpr std::size_t max_result = std::size_t{1} << 20;

// The outcome with its texts and JSON within `max_result` bytes: the first of them whole, the one
// that reaches the limit cut at a character boundary with a note of what was omitted, the rest
// left out; files are kept.
core::session::ToolOutcome capped(core::session::ToolOutcome outcome);

// The note that stands for a file that is not handed to the model.
core::session::Content unsent(const core::session::File& file, std::string_view reason);

// An object without its "_meta" member; anything else unchanged.
nlohmann::json without_meta(nlohmann::json value);

}  // namespace mcp::tools
