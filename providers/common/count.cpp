/*
 * Reads a token counter leniently: a complete JSON value that is no count becomes an unreadable
 * Count instead of an error, so only broken or cut-off text fails the read. CountWarning reports
 * such counters once per object, however many follow.
 */
#include "providers/common/count.hpp"

#include <fmt/format.h>

namespace provider_common {

core::json::Read<Count> CountKind::read(const core::json::Node& node,
                                        const core::json::Reader& reader) const {
    using Kind = core::json::Node::Kind;
    switch (node.kind) {
        case Kind::Null:
            return Count{};
        case Kind::Unsigned:
            return Count{node.unsigned_value};
        case Kind::Signed:
            if (node.signed_value == 0) return Count{0};  // -0
            return Count::unreadable_value();
        case Kind::Array:
        case Kind::Object:
            // A value cut short is the text's fault, not the counter's.
            if (!node.complete) return std::unexpected(reader.syntax());
            return Count::unreadable_value();
        case Kind::Broken:
            return std::unexpected(reader.syntax());
        default:
            return Count::unreadable_value();
    }
}

void CountKind::write(const Count& count, core::json::Writer& writer) const {
    // An unreadable count holds no value either, so it is written as null and reads back as merely
    // absent.
    if (count)
        writer.unsigned_number(*count);
    else
        writer.null();
}

void CountWarning::check(bool unreadable) {
    if (!unreadable || given_) return;
    given_ = true;
    fmt::print(stderr,
               "Warning: {} reported a token count that is no count; it is left out of "
               "the usage\n",
               service_);
}

}  // namespace provider_common
