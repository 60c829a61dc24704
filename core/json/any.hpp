#pragma once

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"

namespace core::json {

// A JSON value of any kind, held as nlohmann::json: a key given twice keeps its last value.
struct AnyKind {
    using Value = nlohmann::json;
    std::string_view expecting() const { return "any valid JSON value"; }
    Read<nlohmann::json> read(const Node& node, const Reader& reader) const;
    bool scan(Cursor& cursor, nlohmann::json& out) const;
    void write(const nlohmann::json& value, Writer& writer) const { writer.value(value); }
};

inline constexpr AnyKind any{};

// The value of an intact node.
nlohmann::json to_value(const Node& node);

// The node of a parsed value, without positions; values nested deeper than the reader accepts
// fail with "recursion limit exceeded".
Read<Node> from_value(const nlohmann::json& value);

// Reads an already parsed value: unknown fields are refused and faults carry the path of the
// value they concern.
template <class K>
Read<typename K::Value> read_value(const K& kind, const nlohmann::json& value) {
    auto node = from_value(value);
    if (!node) return std::unexpected(std::move(node).error());
    return kind.read(*node, Reader::parameters());
}

}  // namespace core::json
