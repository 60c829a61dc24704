#include "extensions/mcp/tools/tools.hpp"

#include <string>

#include "core/base64.hpp"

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
        auto resource = block.find("resource");
        if (resource != block.end()) return from_resource(*resource);
    }
    return std::nullopt;
}

}  // namespace

Content from_block(const json& block) {
    if (auto content = convert(block)) return std::move(*content);
    return Content::Json{without_meta(block)};
}

std::optional<Content> from_resource(const json& resource) {
    if (const json* blob = string_member(resource, "blob")) {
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
    return core::session::File{std::string(media_type), std::move(*bytes)};
}

json without_meta(json value) {
    if (value.is_object()) value.erase("_meta");
    return value;
}

}  // namespace mcp::tools
