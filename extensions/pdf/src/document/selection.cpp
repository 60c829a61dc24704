#include "extensions/pdf/src/document/selection.hpp"

namespace pdf::document {

core::json::Read<Selection> SelectionKind::read(const core::json::Node& node,
                                                const core::json::Reader& reader) const {
    using Kind = core::json::Node::Kind;
    if (node.kind == Kind::Unsigned) return Selection(node.unsigned_value);
    if (node.kind == Kind::Signed && node.signed_value == 0) return Selection(std::uint64_t{0});
    if (node.kind == Kind::String) return Selection(node.text);
    return std::unexpected(reader.fault(std::string(expecting()), node.end));
}

void SelectionKind::write(const Selection& value, core::json::Writer& writer) const {
    if (const auto* number = std::get_if<std::uint64_t>(&value)) {
        writer.unsigned_number(*number);
    } else {
        writer.string(std::get<std::string>(value));
    }
}

}  // namespace pdf::document
