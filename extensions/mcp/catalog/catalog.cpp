/*
 * Builds a catalogue of MCP servers from JSON text and searches it. from_str() reads the text
 * twice, with the configuration reader and with a form for the fields which that reader leaves
 * out, and joins the two row by row. bundled() does so once for the built-in text and keeps the
 * result until the program ends. search() compares lowered forms of the query and the entries,
 * then orders the matches by rank. Both get() and search() return pointers into the catalogue,
 * which must outlive them.
 */
#include "extensions/mcp/catalog/catalog.hpp"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "extensions/mcp/catalog/catalog_text.hpp"
#include "extensions/mcp/config.hpp"

namespace mcp::catalog {

namespace {

namespace json = core::json;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;

// What the configuration reader leaves out of a row.
struct RawEntry {
    std::string name;
    bool supports_oauth = false;
};

struct RawCatalog {
    std::map<std::string, RawEntry> servers;  // by identifier, in byte order
};

constexpr auto entry_form =
    json::record<RawEntry>("struct RawEntry", json::required("name", &RawEntry::name, json::text),
                           json::defaulted("supportsOAuth", &RawEntry::supports_oauth, json::flag));

constexpr auto catalog_form = json::record<RawCatalog>(
    "struct RawCatalog",
    json::required("mcpServers", &RawCatalog::servers, json::map_of(entry_form)));

// Full Unicode lower case, independent of the user's language.
icu::UnicodeString lowered(std::string_view text) {
    // Under Turkish rules "I" would become a dotless "ı", and "GIT" would not match "git"; the
    // root locale gives "i".
    return icu::UnicodeString::fromUTF8(
               icu::StringPiece(text.data(), static_cast<int32_t>(text.size())))
        .toLower(icu::Locale::getRoot());
}

std::string utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The query trimmed and lowered, and its words.
struct Query {
    std::string whole;
    std::vector<std::string> words;
};

// "  Git  Hub " gives the whole text "git  hub" and the words "git" and "hub". A blank query gives
// an empty text and no words.
Query parse_query(std::string_view text) {
    const auto lower = lowered(text);
    Query query;
    icu::UnicodeString word;
    auto flush = [&] {
        // Leading or repeated white space gets here with no word collected, and must not add an
        // empty one.
        if (word.isEmpty()) return;
        query.words.push_back(utf8(word));
        word.remove();
    };
    // Moves by code points, so that a character made of two UTF-16 units is not split.
    for (int32_t at = 0; at < lower.length(); at = lower.moveIndex32(at, 1)) {
        const UChar32 c = lower.char32At(at);
        if (u_isUWhiteSpace(c)) {
            flush();
        } else {
            word.append(c);
        }
    }
    // The last word has no white space after it to end it.
    flush();
    // Inner white space stays as typed: the whole query is matched as one text.
    auto trimmed = lower;
    int32_t start = 0;
    while (start < trimmed.length() && u_isUWhiteSpace(trimmed.char32At(start)))
        start = trimmed.moveIndex32(start, 1);
    int32_t end = trimmed.length();
    // `end` is exclusive, so the character to test is the one that starts at `before`. Stopping at
    // `start` keeps a blank query from running past the beginning.
    while (end > start) {
        const int32_t before = trimmed.moveIndex32(end, -1);
        if (!u_isUWhiteSpace(trimmed.char32At(before))) break;
        end = before;
    }
    query.whole = utf8(trimmed.tempSubStringBetween(start, end));
    return query;
}

bool begins(std::string_view text, std::string_view prefix) {
    return text.substr(0, prefix.size()) == prefix;
}

bool holds(std::string_view text, std::string_view part) {
    return text.find(part) != std::string_view::npos;
}

}  // namespace

const Catalog& Catalog::bundled() {
    // A local static is initialized once, even if several threads make the first call together. A
    // failure to parse is a defect of the program's own data, so it aborts instead of returning an
    // error.
    static const Catalog catalog = [] {
        auto read = from_str(bundled_text());
        if (!read) {
            std::fputs("the bundled MCP catalog must be valid\n", stderr);
            std::abort();
        }
        return std::move(*read);
    }();
    return catalog;
}

std::expected<Catalog, error::Error> Catalog::from_str(std::string_view text) {
    auto config = config::Config::from_str(text);
    if (!config) return std::unexpected(std::move(config).error());
    auto raw = json::read_text(catalog_form, text);
    if (!raw) return std::unexpected(error::Error(error::Error::Config{raw.error().render()}));
    Catalog catalog;
    const auto& servers = config->servers();
    // Walks the map, ordered by identifier, in step with the reader's servers. This relies on both
    // having the same order; a mismatch aborts rather than pair a name with the wrong server.
    auto row = raw->servers.begin();
    for (const auto& server : servers) {
        // Both readers saw the same "mcpServers" object, so both hold the same identifiers.
        if (row == raw->servers.end() || row->first != server.name) std::abort();
        catalog.entries_.push_back(CatalogEntry{server.name, std::move(row->second.name), server,
                                                row->second.supports_oauth});
        ++row;
    }
    return catalog;
}

const CatalogEntry* Catalog::get(std::string_view identifier) const {
    for (const auto& entry : entries_)
        if (entry.identifier == identifier) return &entry;
    return nullptr;
}

std::vector<const CatalogEntry*> Catalog::search(std::string_view text) const {
    const auto query = parse_query(text);
    std::vector<std::pair<int, const CatalogEntry*>> matches;
    for (const auto& entry : entries_) {
        const auto identifier = utf8(lowered(entry.identifier));
        const auto name = utf8(lowered(entry.name));
        // The spaces between the parts keep a word from matching across the end of one and the
        // start of the next.
        const auto haystack =
            fmt::format("{} {} {}", identifier, name, utf8(lowered(location(entry.server))));
        // Each word must occur somewhere, in any order and in any part. With no words the
        // condition holds, so a blank query finds every entry.
        if (!std::all_of(query.words.begin(), query.words.end(),
                         [&](const std::string& word) { return holds(haystack, word); }))
            continue;
        // Rank 0 is for a name or identifier that starts with the whole query, 1 for one that
        // contains it, and 2 for the rest, such as a match in the location alone. For an entry
        // with both "github", "git" ranks 0 and "hub" ranks 1.
        const int rank = begins(identifier, query.whole) || begins(name, query.whole) ? 0
                         : holds(identifier, query.whole) || holds(name, query.whole) ? 1
                                                                                      : 2;
        matches.emplace_back(rank, &entry);
    }
    // Entries are already in catalogue order, which a stable sort keeps within a rank.
    std::stable_sort(matches.begin(), matches.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<const CatalogEntry*> found;
    found.reserve(matches.size());
    for (const auto& [rank, entry] : matches)
        found.push_back(entry);
    return found;
}

// Arguments are joined without quoting, so one that contains a space looks like two: the text
// serves for reading and searching, not for running.
std::string location(const McpServer& server) {
    if (const auto* http = std::get_if<McpTransport::Http>(&server.transport.kind))
        return http->url;
    const auto& stdio = std::get<McpTransport::Stdio>(server.transport.kind);
    std::string line = stdio.command;
    for (const auto& arg : stdio.args)
        line += " " + arg;
    return line;
}

}  // namespace mcp::catalog
