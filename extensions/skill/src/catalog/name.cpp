/*
 * Checks a declared skill name against four rules and returns one message for each broken rule,
 * without changing or rejecting the name. The name `-My--x` in a folder `my-x` breaks three: the
 * capital, the hyphens and the folder match.
 */
#include "extensions/skill/src/catalog/name.hpp"

#include <unicode/uchar.h>

#include <fmt/format.h>

#include "extensions/common/src/chars.hpp"

namespace skill::catalog::name {

namespace {

namespace chars = extension_common::chars;

// Unicode's Lowercase property, or a number: a decimal digit or any other character of the
// number categories.
bool is_allowed(char32_t c) {
    // The hyphen is in neither Unicode set tested below, so it is let through first.
    if (c == U'-') return true;
    auto code = static_cast<UChar32>(c);
    // `ñ` and `½` pass, while `A` and `日`, which has no case, do not.
    return u_hasBinaryProperty(code, UCHAR_LOWERCASE) || (U_GET_GC_MASK(code) & U_GC_N_MASK) != 0;
}

}  // namespace

std::vector<std::string> problems(std::string_view name, std::string_view directory) {
    std::vector<std::string> found;
    std::size_t length = 0;
    bool allowed = true;
    chars::each(name, [&](char32_t c) {
        ++length;
        if (allowed && !is_allowed(c)) allowed = false;
    });
    if (length < 1 || length > max_length)
        found.push_back(fmt::format("`name` must have 1 to {} characters", max_length));
    if (!allowed)
        found.push_back(fmt::format(
            "`name` `{}` may only contain lowercase letters, numbers, and hyphens", name));
    // Comparing bytes is enough here, as an ASCII hyphen never occurs inside a longer UTF-8
    // sequence.
    if ((!name.empty() && (name.front() == '-' || name.back() == '-')) ||
        name.find("--") != std::string_view::npos)
        found.push_back(fmt::format(
            "`name` `{}` must not start or end with a hyphen or contain consecutive hyphens",
            name));
    if (name != directory)
        found.push_back(
            fmt::format("`name` `{}` does not match the directory name `{}`", name, directory));
    return found;
}

}  // namespace skill::catalog::name
