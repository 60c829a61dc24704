/*
 * Picks the `scope` and `resource_metadata` parameters of Bearer challenges out of header values.
 * `read_challenges` splits each value at its unquoted commas and decides for each element whether
 * it opens a new scheme or continues the current one; `parameter` then unquotes and stores what
 * belongs to Bearer. All values fill one `Challenge`, so a repeated parameter has to agree with
 * the earlier one. Bad quoting in these two parameters or a conflict ends the read with an error,
 * while unreadable values and other parameters are skipped.
 */
#include "bin/mcp/auth/oauth/challenge.hpp"

#include <vector>

namespace korvel::mcp::auth::oauth::discovery {

namespace {

bool blank(char c) {
    return c == ' ' || c == '\t';
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return text;
}

std::string ascii_lower(std::string_view text) {
    std::string out(text);
    for (char& c : out)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return out;
}

// Only visible ASCII, space and tab can be read as a challenge.
bool readable(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return false;
    }
    return true;
}

// The elements between the commas outside quoted strings.
std::vector<std::string_view> elements(std::string_view value) {
    std::vector<std::string_view> parts;
    bool quoted = false;
    std::size_t start = 0;
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        // Skips the escaped character, so `\"` does not close the string and a comma after it
        // stays inside.
        if (quoted && c == '\\') {
            ++i;
        } else if (c == '"') {
            quoted = !quoted;
        } else if (c == ',' && !quoted) {
            parts.push_back(value.substr(start, i - start));
            start = i + 1;
        }
    }
    // The last piece has no comma after it; an empty value therefore yields one empty element.
    parts.push_back(value.substr(start));
    return parts;
}

core::Result<std::string> unquote(std::string_view value) {
    value = trim(value);
    if (value.empty() || value.front() != '"') return std::string(value);
    // The size test catches a lone quote, which would otherwise serve as both the opening and the
    // closing one.
    if (value.size() < 2 || value.back() != '"')
        return core::fail("invalid OAuth Bearer challenge");
    std::string out;
    for (std::size_t i = 1; i + 1 < value.size(); ++i) {
        if (value[i] == '\\') {
            // In `"abc\"` the backslash escapes the final quote, so the string is never closed.
            if (i + 2 == value.size()) return core::fail("invalid OAuth Bearer challenge");
            ++i;
        }
        out += value[i];
    }
    return out;
}

core::Result<void> fill(std::optional<std::string>& slot, std::string value) {
    // The same value given twice is accepted; only a differing one is an error.
    if (slot && *slot != value) return core::fail("conflicting OAuth Bearer challenge parameters");
    slot = std::move(value);
    return {};
}

core::Result<void> parameter(std::string_view text, Challenge& challenge) {
    auto equals = text.find('=');
    if (equals == std::string_view::npos) return {};
    auto name = ascii_lower(trim(text.substr(0, equals)));
    std::optional<std::string>* slot = name == "scope"               ? &challenge.scope
                                       : name == "resource_metadata" ? &challenge.resource_metadata
                                                                     : nullptr;
    // Returns before unquoting, so bad quoting in a parameter that is not needed does no harm.
    if (slot == nullptr) return {};
    auto value = TRY(unquote(text.substr(equals + 1)));
    return fill(*slot, std::move(value));
}

}  // namespace

core::Result<Challenge> read_challenges(std::span<const std::string_view> values) {
    Challenge challenge;
    for (auto value : values) {
        if (!readable(value)) continue;
        bool bearer = false;
        for (auto element : elements(value)) {
            element = trim(element);
            // An empty element ends the current challenge: in `Bearer
            // scope=a,,resource_metadata=b` only the scope is read.
            if (element.empty()) {
                bearer = false;
                continue;
            }
            auto token_end = std::min(element.find_first_of(" \t="), element.size());
            auto token = element.substr(0, token_end);
            auto rest = element.substr(token_end);
            while (!rest.empty() && blank(rest.front()))
                rest.remove_prefix(1);
            // A word not followed by "=" is a scheme: `Bearer scope="a"` leaves `scope="a"` as the
            // rest. In `scope = "a"` the rest starts with "=", so it is a parameter of the current
            // scheme.
            if (!token.empty() && (rest.empty() || rest.front() != '=')) {
                bearer = ascii_lower(token) == "bearer";
                // The scheme's first parameter shares its element, as the two are separated by a
                // blank and not a comma.
                if (bearer && !rest.empty()) TRY_VOID(parameter(rest, challenge));
            } else if (bearer) {
                TRY_VOID(parameter(element, challenge));
            }
        }
    }
    return challenge;
}

}  // namespace korvel::mcp::auth::oauth::discovery
