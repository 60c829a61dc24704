/*
 * Turns MCP content into session contents and limits how much of it goes on. A block that
 * `convert` can read becomes a text or a file, and `from_block` keeps any other as JSON. Images,
 * audio and blobs meet in `file`, which decodes and checks them and may put a note from `unsent`
 * in their place. An empty optional means that nothing could be converted and leaves the fallback
 * to the caller. `capped` works on a finished outcome.
 */
#include "extensions/mcp/tools/tools.hpp"

#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "extensions/common/image.hpp"

namespace mcp::tools {

using core::session::Content;
using nlohmann::json;

namespace {

const json* string_member(const json& object, const char* name) {
    if (!object.is_object()) return nullptr;
    auto found = object.find(name);
    if (found == object.end() || !found->is_string()) return nullptr;
    return &*found;
}

// A known kind that lacks a member it needs, or whose data does not decode, ends in nullopt just
// as an unknown kind does.
std::optional<Content> convert(const json& block) {
    const json* type = string_member(block, "type");
    if (!type) return std::nullopt;
    const auto& kind = type->get_ref<const std::string&>();
    if (kind == "text") {
        if (const json* text = string_member(block, "text"))
            return Content::Text{text->get<std::string>()};
    } else if (kind == "image" || kind == "audio") {
        const json* media = string_member(block, "mimeType");
        const json* data = string_member(block, "data");
        if (media && data)
            return file(media->get_ref<const std::string&>(), data->get_ref<const std::string&>());
    } else if (kind == "resource") {
        // `block` is known to be an object here, since its `type` was found. The resource may be
        // anything: `from_resource` gives nothing for a value that is not an object.
        auto resource = block.find("resource");
        if (resource != block.end()) return from_resource(*resource);
    }
    return std::nullopt;
}

// The end of the longest start of `text` within `limit` bytes that ends at a character.
std::size_t boundary(std::string_view text, std::size_t limit) {
    // Returning here keeps `text[limit]` below within range. For "aé", three bytes, a limit of 2
    // points at the second byte of "é" and steps back to 1, which keeps "a".
    if (limit >= text.size()) return text.size();
    while (limit > 0 && (static_cast<unsigned char>(text[limit]) & 0xC0) == 0x80)
        --limit;
    return limit;
}

// Only the formats that providers take as images and documents are checked.
bool is_declared_format(const core::session::File& file) {
    std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
    const auto& type = file.media_type;
    if (type == "application/pdf") return bytes.starts_with("%PDF-");
    if (type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp")
        return extension_common::image::media_type(bytes) == type;
    return true;
}

}  // namespace

Content from_block(const json& block) {
    if (auto content = convert(block)) return std::move(*content);
    return Content::Json{without_meta(block)};
}

std::optional<Content> from_resource(const json& resource) {
    if (const json* blob = string_member(resource, "blob")) {
        // A blob without a type is still handed over; the generic type has no format check to
        // fail.
        const json* media = string_member(resource, "mimeType");
        return file(media ? media->get_ref<const std::string&>() : "application/octet-stream",
                    blob->get_ref<const std::string&>());
    }
    if (const json* text = string_member(resource, "text"))
        return Content::Text{text->get<std::string>()};
    return std::nullopt;
}

std::optional<Content> file(std::string_view media_type, std::string_view data) {
    auto bytes = core::base64::decode(data);
    if (!bytes) return std::nullopt;
    core::session::File decoded{std::string(media_type), std::move(*bytes)};
    // The limit applies to the decoded bytes, not to the longer Base64 text, and a file of exactly
    // that size passes.
    if (decoded.data.size() > extension_common::image::max_bytes)
        return unsent(
            decoded, fmt::format("it is larger than {} bytes", extension_common::image::max_bytes));
    if (!is_declared_format(decoded)) return unsent(decoded, "its bytes are not of that type");
    return decoded;
}

Content unsent(const core::session::File& file, std::string_view reason) {
    return Content::Text{fmt::format("[{} file of {} bytes, which was not sent: {}]",
                                     file.media_type, file.data.size(), reason)};
}

core::session::ToolOutcome capped(core::session::ToolOutcome outcome) {
    using core::session::ToolOutcome;
    // The note comes on top of the limit: the cut keeps up to `max_result` bytes and the note
    // follows them.
    auto note = [](std::uint64_t omitted) {
        return fmt::format("\n[\u2026 {} bytes omitted \u2026]", omitted);
    };
    if (auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind)) {
        if (failure->message.size() > max_result) {
            auto end = boundary(failure->message, max_result);
            auto omitted = failure->message.size() - end;
            failure->message.resize(end);
            failure->message += note(omitted);
        }
        return outcome;
    }
    auto* output = std::get_if<ToolOutcome::Output>(&outcome.kind);
    if (!output) return outcome;
    // One allowance for all texts and JSON together, used up in order. With contents of 1048570,
    // 10 and 5 ASCII bytes, the first leaves 6, the second keeps 6 and omits 4, the third is
    // dropped, and the note says 9.
    std::size_t left = max_result;
    std::uint64_t omitted = 0;
    std::optional<std::size_t> cut;  // the content that reached the limit
    std::vector<Content> kept;
    for (auto& content : output->contents) {
        if (std::holds_alternative<core::session::File>(content.kind)) {
            kept.push_back(std::move(content));
            continue;
        }
        auto* text = std::get_if<Content::Text>(&content.kind);
        // Declared outside the branch because `shown` may point into it until the content is
        // handled.
        std::string dumped;
        if (!text)
            dumped = std::get<Content::Json>(content.kind)
                         .value.dump(-1, ' ', false, json::error_handler_t::replace);
        std::string_view shown = text ? std::string_view(text->text) : std::string_view(dumped);
        // Once something was cut, later texts only add to the count, even those that would have
        // fitted, so no text follows a gap unnoticed.
        if (cut) {
            omitted += shown.size();
        } else if (shown.size() <= left) {
            left -= shown.size();
            kept.push_back(std::move(content));
        } else {
            auto end = boundary(shown, left);
            omitted += shown.size() - end;
            // An index, not a pointer: files may still be appended and move the vector's elements.
            cut = kept.size();
            // Cut JSON is no longer valid JSON, so it is kept as text; the `std::get` after the
            // loop relies on that. With nothing left, this is an empty text that only carries the
            // note.
            kept.push_back(Content::Text{std::string(shown.substr(0, end))});
        }
    }
    // Added last because the count is complete only after the whole list was seen.
    if (cut) std::get<Content::Text>(kept[*cut].kind).text += note(omitted);
    output->contents = std::move(kept);
    return outcome;
}

json without_meta(json value) {
    // Works on the parameter's own copy, so the caller's block keeps its member; erasing a missing
    // key does nothing.
    if (value.is_object()) value.erase("_meta");
    return value;
}

}  // namespace mcp::tools
