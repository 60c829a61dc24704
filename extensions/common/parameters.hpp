#pragma once

// Strict reading of a tool call's arguments into the tool's parameter record, on the typed
// records of core/json read from an already parsed value: members that are not fields are
// refused, and a failure names the tool, the field path and the reader's message.
//
//     struct Parameters {
//         std::string path;
//         bool recursive = false;
//     };
//     constexpr auto form = core::json::record<Parameters>("struct Parameters",
//         core::json::required("path", &Parameters::path, core::json::text),
//         core::json::defaulted("recursive", &Parameters::recursive,
//                               extension_common::parameters::lenient(core::json::flag)));
//
//     auto parameters = extension_common::parameters::parse("fs_delete", form, arguments);
//
// Declared defaults are the record's member initialisers. Only numbers and booleans may be
// read leniently; an optional lenient field is declared `defaulted` with `lenient_optional`,
// so that both null and the text "null" read as none.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/result.hpp"

namespace extension_common::parameters {

// An unsigned 64-bit count, with a name of its own in messages.
inline constexpr core::json::UnsignedKind<std::uint64_t> size{"usize"};

// Text that names a file or reaches the system as a program, an argument or a variable: one that
// holds a NUL byte is refused, since the system would take it as ending there.
struct SystemText {
    using Value = std::string;
    std::string_view expecting() const { return core::json::text.expecting(); }
    core::json::Read<std::string> read(const core::json::Node& node,
                                       const core::json::Reader& reader) const;
    void write(const std::string& value, core::json::Writer& writer) const {
        core::json::text.write(value, writer);
    }
};
inline constexpr SystemText system_text{};

// The path as the failure shows it: "offset", "paths[2]", "region.x", "[1]"; "." when empty.
std::string field_path(std::span<const core::json::PathSegment> path);

// "invalid {tool} parameters: {path}: {message}", without the path when it is empty.
std::string failure(std::string_view tool, const core::json::Fault& fault);

// The arguments read as the record of `kind`, or the failure text.
template <class K>
core::Result<typename K::Value> parse(std::string_view tool, const K& kind,
                                      const nlohmann::json& arguments) {
    auto value = core::json::read_value(kind, arguments);
    if (!value) return core::fail(failure(tool, value.error()));
    return std::move(*value);
}

// The value of a string that holds one whole JSON text once White_Space is trimmed from both
// ends; none for any other value, or when the text does not parse.
std::optional<core::json::Node> embedded(const core::json::Node& node);

// A number or boolean that may also arrive as JSON text inside a string. The text is parsed
// once: a string inside it stays a string. When it does not parse, the untrimmed string goes
// on to the target kind, whose message names it.
template <class K>
struct Lenient {
    using Value = typename K::Value;
    static_assert(std::is_arithmetic_v<Value>, "only numbers and booleans are read leniently");
    K target;

    std::string_view expecting() const { return target.expecting(); }
    core::json::Read<Value> read(const core::json::Node& node,
                                 const core::json::Reader& reader) const {
        if (auto parsed = embedded(node)) return target.read(*parsed, reader);
        return target.read(node, reader);
    }
    void write(const Value& value, core::json::Writer& writer) const {
        target.write(value, writer);
    }
};

template <class K>
constexpr Lenient<K> lenient(K target) {
    return {target};
}

// As `Lenient`, where null (also as the text "null") is none.
template <class K>
struct LenientOptional {
    using Value = std::optional<typename K::Value>;
    static_assert(std::is_arithmetic_v<typename K::Value>,
                  "only numbers and booleans are read leniently");
    K target;

    std::string_view expecting() const { return target.expecting(); }
    core::json::Read<Value> read(const core::json::Node& node,
                                 const core::json::Reader& reader) const {
        auto parsed = embedded(node);
        const core::json::Node& value = parsed ? *parsed : node;
        if (value.kind == core::json::Node::Kind::Null) return Value{};
        auto read = target.read(value, reader);
        if (!read) return std::unexpected(std::move(read).error());
        return Value(std::move(*read));
    }
    void write(const Value& value, core::json::Writer& writer) const {
        if (value) {
            target.write(*value, writer);
        } else {
            writer.null();
        }
    }
};

template <class K>
constexpr LenientOptional<K> lenient_optional(K target) {
    return {target};
}

// The failure of alternatives: `text`, or the untagged-enum message naming `type`.
std::string mismatch(std::string_view type, std::string_view text);

// A value tried against several kinds in order; the first that reads it wins. When none does,
// the failure is the type's own text when it declares one, else "data did not match any
// variant of untagged enum {type}", at the value's own place: the messages of the failed
// alternatives are dropped.
template <class V, class... K>
struct Alternatives {
    using Value = V;
    std::string_view type;
    std::tuple<K...> kinds;
    std::string_view text{};

    constexpr Alternatives described(std::string_view own_text) const {
        Alternatives copy = *this;
        copy.text = own_text;
        return copy;
    }

    std::string_view expecting() const { return text.empty() ? type : text; }
    core::json::Read<V> read(const core::json::Node& node, const core::json::Reader& reader) const {
        std::optional<V> found;
        std::apply(
            [&](const auto&... kind) { (void)((try_one(kind, node, reader, found)) || ...); },
            kinds);
        if (found) return std::move(*found);
        return std::unexpected(reader.fault(mismatch(type, text), node.end));
    }

  private:
    template <class One>
    static bool try_one(const One& kind, const core::json::Node& node,
                        const core::json::Reader& reader, std::optional<V>& found) {
        auto value = kind.read(node, reader);
        if (!value) return false;
        found.emplace(std::move(*value));
        return true;
    }
};

template <class V, class... K>
constexpr Alternatives<V, K...> alternatives(std::string_view type, K... kinds) {
    return {type, {kinds...}};
}

}  // namespace extension_common::parameters
