#include "extensions/common/parameters.hpp"

#include <fmt/format.h>

#include "core/json/parse.hpp"
#include "core/text.hpp"

namespace extension_common::parameters {

core::json::Read<std::string> SystemText::read(const core::json::Node& node,
                                               const core::json::Reader& reader) const {
    auto value = core::json::text.read(node, reader);
    if (!value) return value;
    if (auto refused = core::text::refuse_nul("text", *value))
        return std::unexpected(reader.fault(std::move(*refused), node.end));
    return value;
}

std::string field_path(std::span<const core::json::PathSegment> path) {
    if (path.empty()) return ".";
    std::string out;
    for (std::size_t i = 0; i < path.size(); ++i) {
        const auto& segment = path[i];
        if (auto* name = std::get_if<std::string>(&segment)) {
            if (i > 0) out += '.';
            out += *name;
        } else {
            out += fmt::format("[{}]", std::get<std::size_t>(segment));
        }
    }
    return out;
}

std::string failure(std::string_view tool, const core::json::Fault& fault) {
    if (fault.path.empty()) return fmt::format("invalid {} parameters: {}", tool, fault.message);
    return fmt::format("invalid {} parameters: {}: {}", tool, field_path(fault.path),
                       fault.message);
}

std::optional<core::json::Node> embedded(const core::json::Node& node) {
    if (node.kind != core::json::Node::Kind::String) return std::nullopt;
    auto text = core::text::trim(node.text);
    if (text.empty()) return std::nullopt;
    auto parsed = core::json::parse(text);
    if (parsed.syntax || parsed.trailing) return std::nullopt;
    return std::move(parsed.root);
}

std::string mismatch(std::string_view type, std::string_view text) {
    if (!text.empty()) return std::string(text);
    return fmt::format("data did not match any variant of untagged enum {}", type);
}

}  // namespace extension_common::parameters
