/*
 * Pins the behaviour of the built-in catalogue, of its lookup and search, of the location text and
 * of the parser. The lookup and search tests run on Catalog::bundled(), so their expected counts
 * and lists mirror the real rows, and a change to those rows can call for a change here. The
 * parser test feeds short inline texts to Catalog::from_str instead and looks at the error text or
 * the parsed rows. Search results are turned into identifier lists first, so that one comparison
 * covers both which rows match and their order.
 */
#include "extensions/mcp/catalog/catalog.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace {

using mcp::catalog::Catalog;
using mcp::catalog::CatalogEntry;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Keeps the order of the results, on which the ranking checks depend.
std::vector<std::string> identifiers(const std::vector<const CatalogEntry*>& entries) {
    std::vector<std::string> out;
    for (const auto* entry : entries)
        out.push_back(entry->identifier);
    return out;
}

TEST(Catalog, BundledRowsAreSortedAndFlaggedForOAuth) {
    const auto& entries = Catalog::bundled().entries();
    // An ASSERT, as the checks below mean little on a wrong set of rows. The search test expects
    // the same count for a blank query, so the two numbers change together.
    ASSERT_EQ(entries.size(), 101u);
    // std::string compares by bytes, so punctuation counts: "cal-com" comes before "calendly"
    // because '-' (0x2D) is less than 'e' (0x65).
    EXPECT_TRUE(std::is_sorted(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
        return a.identifier < b.identifier;
    }));
    std::vector<std::string> without_oauth;
    for (const auto& entry : entries) {
        EXPECT_EQ(entry.server.name, entry.identifier);
        EXPECT_TRUE(std::holds_alternative<core::store::mcp::McpTransport::Http>(
            entry.server.transport.kind))
            << entry.identifier;
        EXPECT_EQ(mcp::catalog::location(entry.server).rfind("https://", 0), 0u)
            << entry.identifier;
        EXPECT_EQ(entry.server.timeout.millis(), 60000u);
        if (!entry.supports_oauth) without_oauth.push_back(entry.identifier);
    }
    // ElementsAre also checks order. The list was gathered in one pass over the sorted rows, so a
    // new row without OAuth belongs at its sorted place here.
    EXPECT_THAT(without_oauth,
                ElementsAre("astro-docs", "aws-knowledge", "browserbase", "clerk",
                            "cloudflare-docs", "deepwiki", "gitmcp", "jina", "kiwi",
                            "microsoft-learn", "openai-docs", "trivago", "twilio-docs"));
    // Comparing addresses shows that both calls return the same object, not two equal copies.
    EXPECT_EQ(&Catalog::bundled(), &Catalog::bundled());
}

TEST(Catalog, GetIsExact) {
    const auto& catalog = Catalog::bundled();
    ASSERT_NE(catalog.get("github"), nullptr);
    EXPECT_EQ(catalog.get("github")->name, "GitHub");
    EXPECT_EQ(catalog.get("cal-com")->name, "Cal.com");
    // Neither a difference in case nor a mere prefix finds a row; search() is the lenient way in.
    EXPECT_EQ(catalog.get("GitHub"), nullptr);
    EXPECT_EQ(catalog.get("git"), nullptr);
}

TEST(Catalog, SearchRanksPrefixesThenContainedThenLocations) {
    const auto& catalog = Catalog::bundled();
    EXPECT_EQ(identifiers(catalog.search("")).size(), 101u);
    EXPECT_EQ(identifiers(catalog.search(" \t")), identifiers(catalog.search("")));
    EXPECT_EQ(identifiers(catalog.search("")).front(), "airtable");

    // Rows whose identifier or name begins with the query, then those containing it, then those
    // matched through their URL only; the rank outweighs the catalogue order.
    EXPECT_THAT(identifiers(catalog.search("cal")),
                ElementsAre("cal-com", "calendly", "google-calendar"));
    // "gitmcp" sorts before "google-docs" by identifier yet comes last here, since only its URL
    // holds the word.
    EXPECT_THAT(identifiers(catalog.search("docs")),
                ElementsAre("astro-docs", "cloudflare-docs", "google-docs", "openai-docs",
                            "superhuman-docs", "twilio-docs", "gitmcp"));
    EXPECT_THAT(identifiers(catalog.search("mail")),
                ElementsAre("fastmail", "gmail", "superhuman-mail"));
    EXPECT_EQ(identifiers(catalog.search("mcp")).front(), "gitmcp");

    // Every google- row, then Gmail through its URL.
    auto google = identifiers(catalog.search("google"));
    EXPECT_THAT(google, ElementsAre("google-bigquery", "google-calendar", "google-chat",
                                    "google-compute-engine", "google-contacts", "google-docs",
                                    "google-drive", "google-gke", "google-maps", "google-sheets",
                                    "google-slides", "gmail"));

    // Letter case and surrounding blanks don't affect the match.
    for (const auto* query : {"GitHub", "github", "  GITHUB "})
        EXPECT_EQ(identifiers(catalog.search(query)).front(), "github") << query;
    EXPECT_EQ(identifiers(catalog.search("github")), identifiers(catalog.search(" GitHub ")));
    // Both words have to match, which drops the other google- rows; the next check swaps the words
    // and still finds the row first.
    EXPECT_THAT(identifiers(catalog.search("google drive")), ElementsAre("google-drive"));
    EXPECT_EQ(identifiers(catalog.search("drive google")).front(), "google-drive");
    EXPECT_TRUE(catalog.search("zzqx").empty());
}

TEST(Catalog, LocationOfALocalServerJoinsItsWords) {
    // The argument "a b" holds a space and comes out unquoted, so the result is text to show: it
    // can't be split back into the original arguments.
    core::store::mcp::McpServer server{
        "files",
        core::store::mcp::McpTransport{
            core::store::mcp::McpTransport::Stdio{"npx", {"-y", "a b"}, {}, {}}},
        core::store::mcp::ProtocolEra::Auto, core::Duration::from_millis(1), std::nullopt};
    EXPECT_EQ(mcp::catalog::location(server), "npx -y a b");
}

TEST(Catalog, TextsThatEitherReaderRefusesFail) {
    struct Case {
        const char* text;
        const char* message;
    };
    // Each element names Case so that the braced list has a type the loop can deduce. The texts
    // cover the catalogue's own fields (a missing or repeated name, a flag that isn't a boolean)
    // as well as the server form (no command or url, no "mcpServers").
    for (const auto& [text, message] : {
             Case{R"({"mcpServers":{"a":{"type":"http","url":"https://a/"}}})",
                  "missing field `name`"},
             Case{R"({"mcpServers":{"a":{"name":"A","name":"B","url":"https://a/"}}})",
                  "duplicate field `name`"},
             Case{R"({"mcpServers":{"a":{"name":"A","supportsOAuth":"yes","url":"https://a/"}}})",
                  "invalid type"},
             Case{R"({"mcpServers":{"a":{"name":"A"}}})",
                  "MCP server `a`: an MCP server needs a `command` or a `url`"},
             Case{R"({"servers":{}})", "missing field `mcpServers`"},
         }) {
        auto read = Catalog::from_str(text);
        // Has to stop the test here, because calling error() on a result that holds a value is
        // undefined.
        ASSERT_FALSE(read) << text;
        EXPECT_THAT(read.error().display(), HasSubstr(message)) << text;
    }
    // Unknown members ("other", "extra") are accepted, "b" may leave out both "type" and
    // "supportsOAuth", and the rows come back sorted although "b" is written first.
    auto good = Catalog::from_str(
        R"({"other":1,"mcpServers":{"b":{"name":"B","url":"https://b/","extra":1},)"
        R"("a":{"name":"A","supportsOAuth":true,"type":"http","url":"https://a/"}}})");
    ASSERT_TRUE(good) << good.error().display();
    // Guards the indexing below.
    ASSERT_EQ(good->entries().size(), 2u);
    EXPECT_EQ(good->entries()[0].identifier, "a");
    EXPECT_TRUE(good->entries()[0].supports_oauth);
    EXPECT_FALSE(good->entries()[1].supports_oauth);
}

}  // namespace
