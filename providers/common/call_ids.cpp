#include "providers/common/call_ids.hpp"

#include <algorithm>
#include <cctype>

#include <fmt/format.h>

#include "providers/common/digest.hpp"
#include "providers/common/text.hpp"

namespace provider_common::call_ids {

namespace {

constexpr std::size_t digest_bytes = 8;
constexpr std::size_t tag_length = 1 + 2 * digest_bytes;  // '_' and the digest in hex

bool taken_by(const Form& form, unsigned char c) {
    return (c < 0x80 && std::isalnum(c)) || c == '_' || c == '-' ||
           (c != 0 && form.extra.find(static_cast<char>(c)) != std::string_view::npos);
}

bool fits(std::string_view id, const Form& form) {
    return !id.empty() && id.size() <= form.length &&
           std::all_of(id.begin(), id.end(), [&](unsigned char c) { return taken_by(form, c); });
}

// The id's characters with each one outside the form as '_', cut to leave room for a tag.
std::string stem(std::string_view id, const Form& form) {
    std::size_t room = form.length > tag_length ? form.length - tag_length : 0;
    std::string out;
    for (std::string_view rest = id; !rest.empty() && out.size() < room;) {
        auto step = text::utf8_step(rest);
        auto c = static_cast<unsigned char>(rest.front());
        out += step.length == 1 && taken_by(form, c) ? static_cast<char>(c) : '_';
        rest.remove_prefix(std::max<std::size_t>(step.length, 1));
    }
    return out;
}

std::string tagged(std::string_view id, const Form& form, std::string_view digested) {
    return fmt::format("{}_{}", stem(id, form), digest::sha256_hex(digested, digest_bytes));
}

}  // namespace

std::string fitted(std::string_view id, const Form& form) {
    if (fits(id, form)) return std::string(id);
    return tagged(id, form, id);
}

std::string Wire::call(const std::string& id) {
    std::string wire = fitted(id, form_);
    // A further tag digests the id with the number of its try, so that the same history always
    // gives the same ids.
    for (std::size_t again = 2; taken_.contains(wire); ++again)
        wire = tagged(id, form_, fmt::format("{}\n{}", id, again));
    taken_.insert(wire);
    current_.insert_or_assign(id, wire);
    return wire;
}

std::string Wire::result(const std::string& id) const {
    if (auto it = current_.find(id); it != current_.end()) return it->second;
    return fitted(id, form_);
}

}  // namespace provider_common::call_ids
