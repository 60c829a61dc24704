/*
 * Converts tool outcomes into the JSON that MCP uses for tool results. result turns each piece of
 * output into a block, while failures and tools that did not run alike become an error object with
 * one text block.
 */
#include "bin/mcp/serve/content.hpp"

#include <fmt/format.h>

#include "core/base64.hpp"

namespace korvel::mcp::serve::content {

namespace {

using core::session::Content;

// Without a slash, find gives npos and the whole text is returned: image/png gives image, and so
// does image.
std::string_view first_segment(std::string_view media_type) {
    return media_type.substr(0, media_type.find('/'));
}

std::string pretty(const nlohmann::json& value) {
    try {
        return value.dump(2);
    } catch (const nlohmann::json::exception&) {
        // Text that is not UTF-8 cannot be written strictly; replaced, it still can.
        return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    }
}

nlohmann::json file_block(std::size_t position, const core::session::File& file) {
    auto data = core::base64::encode(file.data);
    auto segment = first_segment(file.media_type);
    // Only these two kinds have blocks of their own; any other file is embedded as a resource.
    if (segment == "image" || segment == "audio")
        return {{"data", std::move(data)}, {"mimeType", file.media_type}, {"type", segment}};
    // The position keeps the URIs distinct within one result: a file that is the third content
    // gets the number 2.
    return {{"resource",
             {{"blob", std::move(data)},
              {"mimeType", file.media_type},
              {"uri", fmt::format("attachment://{}", position)}}},
            {"type", "resource"}};
}

}  // namespace

nlohmann::json text(std::string_view text) {
    return {{"text", text}, {"type", "text"}};
}

nlohmann::json block(std::size_t position, const Content& content) {
    if (const auto* written = std::get_if<Content::Text>(&content.kind)) return text(written->text);
    if (const auto* json = std::get_if<Content::Json>(&content.kind))
        return text(pretty(json->value));
    // A kind that is neither text nor JSON must be a file; std::get throws otherwise.
    return file_block(position, std::get<core::session::File>(content.kind));
}

nlohmann::json error(std::string_view message) {
    return {{"content", nlohmann::json::array({text(message)})}, {"isError", true}};
}

nlohmann::json result(const core::session::ToolOutcome& outcome) {
    using Outcome = core::session::ToolOutcome;
    if (const auto* failure = std::get_if<Outcome::Failure>(&outcome.kind))
        return error(failure->message);
    if (const auto* not_run = std::get_if<Outcome::NotRun>(&outcome.kind))
        return error(not_run->reason);
    const auto& contents = std::get<Outcome::Output>(outcome.kind).contents;
    auto blocks = nlohmann::json::array();
    for (std::size_t position = 0; position < contents.size(); ++position)
        blocks.push_back(block(position, contents[position]));
    nlohmann::json result = {{"content", std::move(blocks)}, {"isError", false}};
    // Structured content is given only for a lone JSON object, beside its text block; a lone array
    // or two objects appear as text only.
    if (contents.size() == 1)
        if (const auto* json = std::get_if<Content::Json>(&contents[0].kind);
            json && json->value.is_object())
            result["structuredContent"] = json->value;
    return result;
}

}  // namespace korvel::mcp::serve::content
