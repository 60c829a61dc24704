/*
 * Decides whether the published build is installed, from the checksums first and the version
 * numbers second. decide tests the mode and the checksums in a fixed order and parses versions
 * only in Normal mode with differing checksums, so a version text that cannot be parsed does not
 * fail the other paths. Both checksum and version comparisons ignore differences of spelling, such
 * as letter case or a leading "v".
 */
#include "bin/update/plan.hpp"

#include <algorithm>
#include <charconv>

#include <fmt/format.h>

#include "core/text.hpp"

namespace korvel::update::plan {

namespace {

char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool same_checksum(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                              [](char x, char y) { return lower(x) == lower(y); });
}

core::Result<std::vector<std::uint64_t>> numbers(std::string_view text) {
    auto invalid = [&] {
        return core::fail(fmt::format("`{}` is not a version", core::text::escape_controls(text)));
    };
    std::string_view rest = core::text::trim(text);
    if (rest.starts_with('v')) rest.remove_prefix(1);
    std::vector<std::uint64_t> result;
    for (;;) {
        auto dot = rest.find('.');
        std::string_view piece = rest.substr(0, dot);
        // One sign per piece is dropped, so "+1.+2" gives 1 and 2, while an empty piece, as in
        // "1..2" or "1.", is refused.
        if (piece.starts_with('+')) piece.remove_prefix(1);
        if (piece.empty() ||
            !std::all_of(piece.begin(), piece.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return invalid();
        std::uint64_t value = 0;
        auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
        // The piece holds digits alone by now, so what fails here is a number beyond 64 bits, such
        // as 18446744073709551616.
        if (error != std::errc() || end != piece.data() + piece.size()) return invalid();
        result.push_back(value);
        if (dot == std::string_view::npos) return result;
        rest.remove_prefix(dot + 1);
    }
}

core::Result<Outcome> decide(const Installed& installed, const remote::Info& published, Mode mode) {
    if (mode == Mode::Force) return Outcome::Install;
    if (same_checksum(installed.sha256, published.sha256)) return Outcome::Identical;
    if (mode == Mode::SkipVersionCheck) return Outcome::Install;
    auto theirs = TRY(numbers(published.version));
    auto ours = TRY(numbers(installed.version));
    // The shorter list counts as padded with zeros, so 1.2 equals 1.2.0. The first differing
    // number decides: 0.0.87 is newer than 0.0.9 because 87 > 9.
    for (std::size_t i = 0; i < std::max(theirs.size(), ours.size()); ++i) {
        std::uint64_t a = i < theirs.size() ? theirs[i] : 0;
        std::uint64_t b = i < ours.size() ? ours[i] : 0;
        if (a != b) return a > b ? Outcome::Install : Outcome::Older;
    }
    return Outcome::SameVersion;
}

}  // namespace korvel::update::plan
