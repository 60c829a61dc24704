/*
 * Checks how values are made fit for header lines, how `x-mcp-header` declarations are gathered
 * from a JSON schema, and how call arguments turn into `Mcp-Param-` lines. Most tests are tables
 * of input and expected text, and each failure prints the offending input. Gathering and
 * extraction meet in ParamHeader, a header name with the path of property names leading to its
 * argument. The last test covers the lines that precede these in the two protocol eras.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/mcp/client.hpp"
#include "extensions/mcp/protocol/headers.hpp"

namespace {

using nlohmann::json;
namespace headers = mcp::protocol::headers;
using headers::Lines;
using headers::ParamHeader;

// Printable ASCII with inner spaces is sent unchanged; control characters, non-ASCII bytes and
// leading or trailing spaces cause the whole value to be wrapped as "=?base64?...?=". A value that
// already has both that prefix and that suffix is wrapped again, or the receiver would decode text
// that was meant literally. The prefix alone, or the suffix alone as in "~!x?=", is not ambiguous
// and stays plain. For example, "x\n" is the bytes 78 0A, which become "eAo=".
TEST(McpHeaders, EncodesValuesThatCannotTravelAsThey) {
    struct Case {
        std::string value;
        std::string sent;
    };
    const std::vector<Case> cases = {
        {"", ""},
        {"eu-west-1", "eu-west-1"},
        {"a b", "a b"},
        {"~!x?=", "~!x?="},
        {"=?base64?", "=?base64?"},
        {"caf\u00e9", "=?base64?Y2Fmw6k=?="},
        {" x", "=?base64?IHg=?="},
        {"x ", "=?base64?eCA=?="},
        {"x\n", "=?base64?eAo=?="},
        {"tab\there", "=?base64?dGFiCWhlcmU=?="},
        {"=?base64?x?=", "=?base64?PT9iYXNlNjQ/eD89?="},
    };
    for (const auto& c : cases)
        EXPECT_EQ(headers::encode(c.value), c.sent) << c.value;
}

// The declarations of a schema given as JSON text, or its error message.
std::string declared(const std::string& schema) {
    // Success and failure are folded into one string so that both tables below can compare text.
    // An expected "" therefore means that the schema was accepted and declares nothing.
    auto found = headers::param_headers(json::parse(schema));
    if (!found) return found.error();
    std::string text;
    for (const auto& header : *found) {
        if (!text.empty()) text += "; ";
        text += header.name + "=" + json(header.path).dump();
    }
    return text;
}

// Nested properties yield the full path, so `city` inside `location` gives ["location","city"].
// The expected order is a, location, z although the schema text starts with z, because
// nlohmann::json keeps object keys sorted. A `properties` that is not an object, or a boolean
// `items`, counts as declaring nothing and is no error.
TEST(McpHeaders, CollectsDeclarationsReachedThroughProperties) {
    struct Case {
        std::string schema;
        std::string found;
    };
    const std::vector<Case> cases = {
        {R"({"type":"object"})", ""},
        {R"({"properties":{"region":{"type":"string","x-mcp-header":"Region"}}})",
         R"(Region=["region"])"},
        {R"({"properties":{
             "z":{"type":"boolean","x-mcp-header":"Z"},
             "location":{"type":"object","properties":{
                 "city":{"type":"string","x-mcp-header":"City"}}},
             "a":{"type":"integer","x-mcp-header":"A"}}})",
         R"(A=["a"]; City=["location","city"]; Z=["z"])"},
        // Keywords whose values are data are not walked.
        {R"({"properties":{"p":{"type":"string","default":{"x-mcp-header":1},
             "enum":[{"x-mcp-header":"E"}]}}})",
         ""},
        {R"({"properties":[]})", ""},
        {R"({"anyOf":[{"type":"string"}],"items":true})", ""},
    };
    for (const auto& c : cases)
        EXPECT_EQ(declared(c.schema), c.found) << c.schema;
}

// A declaration under `items`, `anyOf` or `$defs` is an error, unlike the same key inside
// `default` or `enum`, which is ignored as data. The type must be a single permitted name: a list
// such as ["string","null"] is refused, and so is a missing type. Uniqueness ignores case, so
// `Region` on `a` clashes with `region` on `b`, and the message quotes the second one.
TEST(McpHeaders, RefusesMalformedDeclarations) {
    const std::string reached =
        "`x-mcp-header` is only allowed on properties reached through `properties` keywords";
    struct Case {
        std::string schema;
        std::string message;
    };
    // Most faulty declarations sit inside `location`, which checks that the message gives the
    // dotted path and not just the last property name.
    const std::vector<Case> cases = {
        {R"({"type":"string","x-mcp-header":"Root"})", reached},
        {R"({"properties":{"list":{"type":"array","items":{"type":"string",
             "x-mcp-header":"Item"}}}})",
         reached},
        {R"({"anyOf":[{"properties":{"p":{"type":"string","x-mcp-header":"P"}}}]})", reached},
        {R"({"$defs":{"d":{"properties":{"p":{"type":"string","x-mcp-header":"P"}}}}})", reached},
        {R"({"properties":{"location":{"properties":{"city":{"type":"string",
             "x-mcp-header":"Bad Name"}}}}})",
         "`x-mcp-header` of `location.city` is not a valid header name"},
        {R"({"properties":{"location":{"properties":{"city":{"type":"string",
             "x-mcp-header":"Stra\u00dfe"}}}}})",
         "`x-mcp-header` of `location.city` is not a valid header name"},
        {R"({"properties":{"location":{"properties":{"city":{"type":"string",
             "x-mcp-header":""}}}}})",
         "`x-mcp-header` of `location.city` is not a valid header name"},
        {R"({"properties":{"location":{"properties":{"city":{"type":"string",
             "x-mcp-header":5}}}}})",
         "`x-mcp-header` of `location.city` is not a valid header name"},
        {R"({"properties":{"location":{"properties":{"city":{"type":"number",
             "x-mcp-header":"City"}}}}})",
         "`x-mcp-header` of `location.city` requires a string, integer, or boolean type"},
        {R"({"properties":{"location":{"properties":{"city":{"type":["string","null"],
             "x-mcp-header":"City"}}}}})",
         "`x-mcp-header` of `location.city` requires a string, integer, or boolean type"},
        {R"({"properties":{"location":{"properties":{"city":{"x-mcp-header":"City"}}}}})",
         "`x-mcp-header` of `location.city` requires a string, integer, or boolean type"},
        {R"({"properties":{"a":{"type":"string","x-mcp-header":"Region"},
             "b":{"type":"string","x-mcp-header":"region"}}})",
         "`x-mcp-header` value `region` is not unique"},
        {R"({"properties":{"a":{"type":"string","x-mcp-header":"REGION"},
             "b":{"type":"string","x-mcp-header":"REGION"}}})",
         "`x-mcp-header` value `REGION` is not unique"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(declared(c.schema), c.message) << c.schema;
}

// Booleans and numbers are written as their JSON text, while strings lose their quotes and then
// follow the encoding rules above: "Köln" and the note with a trailing space are wrapped. Ratio
// shows that extraction works from name and path alone, since a schema declaring it as `number`
// would be refused.
TEST(McpHeaders, ExtractsTheDeclaredArgumentsOfACall) {
    const std::vector<ParamHeader> declared = {
        {"Region", {"region"}}, {"City", {"location", "city"}}, {"Flag", {"flag"}},
        {"Count", {"count"}},   {"Ratio", {"ratio"}},           {"Note", {"note"}}};
    auto arguments = json::parse(R"({"region":"eu-west-1","location":{"city":"K\u00f6ln"},
        "flag":false,"count":3,"ratio":0.5,"note":"trailing "})");
    EXPECT_EQ(headers::extract(declared, arguments),
              (Lines{{"Mcp-Param-Region", "eu-west-1"},
                     {"Mcp-Param-City", "=?base64?S8O2bG4=?="},
                     {"Mcp-Param-Flag", "false"},
                     {"Mcp-Param-Count", "3"},
                     {"Mcp-Param-Ratio", "0.5"},
                     {"Mcp-Param-Note", "=?base64?dHJhaWxpbmcg?="}}));

    // Missing, null, array and object values produce no line, and neither does a path that runs
    // into a non-object, such as `location` being "x". Arguments that are not an object at all are
    // tolerated in the same way.
    for (std::string unsuitable : {R"({})", R"({"region":null,"location":"x"})",
                                   R"({"region":[1],"location":{"city":{}}})", R"([1])", "null"})
        EXPECT_EQ(headers::extract(declared, json::parse(unsuitable)), Lines{}) << unsuitable;
    // An empty string is still a value, so its line is sent with nothing after the name, unlike a
    // missing argument.
    EXPECT_EQ(headers::extract(declared, json{{"region", ""}}), (Lines{{"Mcp-Param-Region", ""}}));
}

// The legacy lines depend on the version alone; the modern ones also repeat the JSON-RPC method in
// a header.
TEST(McpHeaders, EachEraOpensItsRequestsWithItsOwnLines) {
    EXPECT_EQ(mcp::client::legacy_headers("2025-06-18"),
              (Lines{{"MCP-Protocol-Version", "2025-06-18"}}));
    EXPECT_EQ(mcp::client::modern_headers("2026-07-28", "tools/call"),
              (Lines{{"MCP-Protocol-Version", "2026-07-28"}, {"Mcp-Method", "tools/call"}}));
}

}  // namespace
