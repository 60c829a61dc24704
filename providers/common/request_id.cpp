/*
 * Copies a header's value out only after checking each byte; one bad byte rejects the whole value.
 */
#include "providers/common/request_id.hpp"

namespace provider_common::http {

std::optional<std::string> request_id(const net::http::Headers& headers, std::string_view name) {
    auto value = headers.find(name);
    if (!value) return std::nullopt;
    for (char c : *value) {
        // Unsigned, bytes from 0x80 up compare as above 0x7E.
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    return std::string(*value);
}

}  // namespace provider_common::http
