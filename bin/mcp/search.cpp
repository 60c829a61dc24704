/*
 * Looks words up in the bundled catalogue and prints the matches as aligned columns. The matches
 * are walked twice, first to measure the two padded columns and then to print them in the order
 * the catalogue gave.
 */
#include "bin/mcp/search.hpp"

#include <algorithm>
#include <cstdio>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "bin/console/output.hpp"
#include "bin/mcp/list.hpp"
#include "extensions/mcp/catalog/catalog.hpp"

namespace korvel::mcp::search {

namespace {

// fmt pads by display width, which would give a wide character one space too few.
std::string padded(std::string_view text, std::size_t width) {
    std::string result(text);
    // Never subtracts more than the width, as the unsigned difference would wrap.
    result.append(width - std::min(width, list::scalars(text)), ' ');
    return result;
}

}  // namespace

core::Result<void> search(const std::vector<std::string>& words) {
    // The words are joined by spaces, so foo bar as two words or as one quoted word gives the same
    // query.
    const auto query = fmt::format("{}", fmt::join(words, " "));
    const auto matches = ::mcp::catalog::Catalog::bundled().search(query);
    if (matches.empty()) {
        console::print_error(
            fmt::format("No catalog servers match `{}`; add any other server with `korvel mcp add "
                        "<name> --url <url>` or `--command <command>`\n",
                        query));
        return {};
    }
    std::size_t identifiers = 0;
    std::size_t names = 0;
    for (const auto* entry : matches) {
        identifiers = std::max(identifiers, list::scalars(entry->identifier));
        names = std::max(names, list::scalars(entry->name));
    }
    // The third column is five wide, the length of "oauth", so entries without it keep the last
    // column in line.
    for (const auto* entry : matches)
        console::print(fmt::format("{}  {}  {:5}  {}\n", padded(entry->identifier, identifiers),
                                   padded(entry->name, names), entry->supports_oauth ? "oauth" : "",
                                   ::mcp::catalog::location(entry->server)));
    return {};
}

}  // namespace korvel::mcp::search
