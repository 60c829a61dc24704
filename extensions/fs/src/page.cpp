/*
 * Turns a one-based offset and a limit into a zero-based slice of a list of known size, and words
 * the result as a sentence and as JSON. The calls build on each other: validate rejects offset 0,
 * which range relies on because it subtracts one, and the Range that range returns is what note
 * and output take. Both name a next offset only while the slice ends before the total.
 */
#include "extensions/fs/src/page.hpp"

#include <algorithm>
#include <limits>

#include <fmt/format.h>

#include "extensions/common/view.hpp"
#include "extensions/fs/src/text.hpp"

namespace fs::page {

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) {
    // The test subtracts from the maximum because a + b itself could wrap.
    return a > std::numeric_limits<std::uint64_t>::max() - b
               ? std::numeric_limits<std::uint64_t>::max()
               : a + b;
}

io::Result<void> validate(std::uint64_t offset, std::uint64_t limit) {
    if (offset == 0)
        return std::unexpected(text::invalid_input("offset must be greater than zero"));
    if (limit < 1 || limit > max_limit) {
        return std::unexpected(
            text::invalid_input(fmt::format("limit must be between 1 and {}", max_limit)));
    }
    return {};
}

io::Result<Range> range(std::uint64_t offset, std::uint64_t limit, std::uint64_t total,
                        const Noun& noun) {
    std::uint64_t start = offset - 1;
    // An empty list gives an empty page for any offset, and returning here keeps total - 1 below
    // from wrapping.
    if (total == 0) return Range{0, 0};
    if (start > total - 1) {
        return std::unexpected(text::invalid_input(
            fmt::format("offset {} is past the end of the {}", offset,
                        extension_common::view::count(total, noun.singular, noun.plural))));
    }
    start = std::min(start, total);
    // With offset 11, limit 5 and total 13, start is 10 and end is min(13, 15) = 13.
    return Range{start, std::min(total, saturating_add(start, limit))};
}

std::string note(Range range, std::uint64_t total, const Noun& noun) {
    if (range.start == 0 && range.end == total) return {};
    std::string sentence =
        fmt::format(" Showing {} {}-{} of {}", noun.plural, range.start + 1, range.end, total);
    if (range.end < total)
        return sentence + fmt::format("; use offset={} to continue.", range.end + 1);
    return sentence + ".";
}

nlohmann::json output(std::string message, std::string_view key, std::vector<std::string> items,
                      std::uint64_t offset, Range range, std::uint64_t total) {
    nlohmann::json page = nlohmann::json::object();
    page["message"] = std::move(message);
    page[std::string(key)] = std::move(items);
    page["offset"] = offset;
    page["total"] = total;
    if (range.end < total) page["nextOffset"] = range.end + 1;
    return page;
}

}  // namespace fs::page
