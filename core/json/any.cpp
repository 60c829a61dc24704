#include "core/json/any.hpp"

namespace core::json {

Read<nlohmann::json> AnyKind::read(const Node& node, const Reader& reader) const {
    if (!intact(node)) return std::unexpected(reader.syntax());
    return to_value(node);
}

bool AnyKind::scan(Cursor& cursor, nlohmann::json& out) const {
    // The value's own text is well formed once the cursor has skipped it.
    std::string_view text;
    if (!cursor.take(text)) return false;
    Parsed parsed = parse(text);
    if (parsed.syntax || parsed.trailing) return false;
    out = to_value(parsed.root);
    return true;
}

nlohmann::json to_value(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null:
            return nullptr;
        case Node::Kind::Bool:
            return node.boolean;
        case Node::Kind::Unsigned:
            return node.unsigned_value;
        case Node::Kind::Signed:
            return node.signed_value;
        case Node::Kind::Float:
            return node.float_value;
        case Node::Kind::String:
            return node.text;
        case Node::Kind::Array: {
            auto array = nlohmann::json::array();
            for (const Node& item : node.items)
                array.push_back(to_value(item));
            return array;
        }
        case Node::Kind::Object: {
            auto object = nlohmann::json::object();
            for (const Member& member : node.members)
                object[member.key] = to_value(member.value);
            return object;
        }
        case Node::Kind::Broken:
            break;
    }
    return nullptr;
}

namespace {

bool convert(const nlohmann::json& value, Node& node, int depth) {
    using Type = nlohmann::json::value_t;
    switch (value.type()) {
        case Type::null:
        case Type::discarded:
            node.kind = Node::Kind::Null;
            return true;
        case Type::boolean:
            node.kind = Node::Kind::Bool;
            node.boolean = value.get<bool>();
            return true;
        case Type::number_unsigned:
            node.kind = Node::Kind::Unsigned;
            node.unsigned_value = value.get<std::uint64_t>();
            return true;
        case Type::number_integer: {
            auto v = value.get<std::int64_t>();
            if (v >= 0) {
                node.kind = Node::Kind::Unsigned;
                node.unsigned_value = static_cast<std::uint64_t>(v);
            } else {
                node.kind = Node::Kind::Signed;
                node.signed_value = v;
            }
            return true;
        }
        case Type::number_float:
            node.kind = Node::Kind::Float;
            node.float_value = value.get<double>();
            return true;
        case Type::string:
            node.kind = Node::Kind::String;
            node.text = value.get<std::string>();
            return true;
        case Type::binary:
            node.kind = Node::Kind::Array;
            for (auto byte : value.get_binary()) {
                Node& item = node.items.emplace_back();
                item.kind = Node::Kind::Unsigned;
                item.unsigned_value = byte;
            }
            return depth < max_depth;
        case Type::array:
            if (depth >= max_depth) return false;
            node.kind = Node::Kind::Array;
            node.items.reserve(value.size());
            for (const auto& item : value)
                if (!convert(item, node.items.emplace_back(), depth + 1)) return false;
            return true;
        case Type::object:
            if (depth >= max_depth) return false;
            node.kind = Node::Kind::Object;
            node.members.reserve(value.size());
            for (const auto& [key, item] : value.items()) {
                Member& member = node.members.emplace_back();
                member.key = key;
                if (!convert(item, member.value, depth + 1)) return false;
            }
            return true;
    }
    return true;
}

}  // namespace

Read<Node> from_value(const nlohmann::json& value) {
    Node node;
    if (!convert(value, node, 0)) return std::unexpected(Fault{"recursion limit exceeded", {}, {}});
    return node;
}

}  // namespace core::json
