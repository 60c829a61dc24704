/*
 * Follows an MCP tool from its listing to its result: a definition is parsed or refused, given a
 * unique exposed name, called with JSON arguments, and its answer turned into a ToolOutcome whose
 * size is capped. Many tests are tables of input beside expected text, with `shown` flattening an
 * outcome to a string. Conversion, naming and cursors are tested without a client, while the
 * remote tool runs through a Client over the scripted transport. The resource tests cover paging
 * cursors, listed entries and server lookup.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <string>
#include <vector>

#include "core/base64.hpp"
#include "extensions/mcp/tests/outcome_text.hpp"
#include "extensions/mcp/tests/scripted.hpp"
#include "extensions/mcp/tools/resources/cursor.hpp"
#include "extensions/mcp/tools/resources/servers.hpp"
#include "extensions/mcp/tools/server.hpp"
#include "extensions/mcp/tools/tools.hpp"

namespace mcp::tools {
namespace {

using core::session::Content;
using core::session::ToolOutcome;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using nlohmann::json;

using mcp::tests::shown;

// Blocks that are all text are joined into one text, as `a` and `b` become `a\nb`, whereas mixed
// blocks stay separate contents. `structuredContent` is used only when there are no content
// blocks, and an explicit null there still counts as a value.
TEST(ToolResult, EveryRowOfTheConversion) {
    const json image = {{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBORw0KGgo="}};
    struct Row {
        json result;
        std::string expected;
    };
    // Only a boolean true in `isError` makes a failure; the string "true" is ignored. A failure
    // shows its joined texts, or the raw content when that text is blank or a block is not text. A
    // block whose base64 is invalid is passed on whole as JSON instead of being dropped, and
    // `_meta` is removed from a block shown as JSON.
    const std::vector<Row> rows = {
        {{{"content", json::array()}}, "text:"},
        {json::object(), "text:"},
        {json::array({1, 2}), "fail: the server returned an invalid result"},
        {json("done"), "fail: the server returned an invalid result"},
        {json(), "fail: the server returned an invalid result"},
        {{{"content", json::array()}, {"isError", true}}, "fail: tool call failed"},
        {{{"content", {{{"type", "text"}, {"text", " "}}}}, {"isError", true}},
         R"(fail: [{"text":" ","type":"text"}])"},
        {{{"content", {{{"type", "text"}, {"text", "bad"}}, {{"type", "text"}, {"text", "x"}}}},
          {"isError", true}},
         "fail: bad\nx"},
        {{{"content", {image}}, {"isError", true}},
         R"(fail: [{"data":"iVBORw0KGgo=","mimeType":"image/png","type":"image"}])"},
        {{{"content", {{{"type", "text"}, {"text", "a"}}}}, {"isError", "true"}}, "text:a"},
        {{{"content", {{{"type", "text"}, {"text", "a"}}, {{"type", "text"}, {"text", "b"}}}},
          {"structuredContent", {{"x", 1}}}},
         "text:a\nb"},
        {{{"content", {{{"type", "text"}, {"text", "a"}}, image}}},
         "text:a\nfile:image/png:iVBORw0KGgo="},
        {{{"structuredContent", nullptr}}, "json:null"},
        {{{"content", json::array()}, {"structuredContent", {1, 2}}}, "json:[1,2]"},
        {{{"content", {{{"type", "image"}, {"mimeType", "image/png"}, {"data", "iVBORw"}}}}},
         R"(json:{"data":"iVBORw","mimeType":"image/png","type":"image"})"},
        {{{"content", {{{"type", "audio"}, {"mimeType", "audio/wav"}, {"data", "QQ=A"}}}}},
         R"(json:{"data":"QQ=A","mimeType":"audio/wav","type":"audio"})"},
        {{{"content",
           {{{"type", "resource"}, {"resource", {{"uri", "x"}, {"blob", "AAEC"}}}},
            {{"type", "resource"}, {"resource", {{"uri", "y"}, {"text", "t"}, {"mimeType", "a"}}}},
            {{"type", "resource"}, {"resource", {{"uri", "z"}, {"blob", "QR=="}, {"text", "t"}}}},
            {{"type", "resource_link"}, {"uri", "w"}, {"_meta", {{"k", 1}}}}}}},
         "file:application/octet-stream:AAEC\ntext:t\n"
         R"(json:{"resource":{"blob":"QR==","text":"t","uri":"z"},"type":"resource"})"
         "\n"
         R"(json:{"type":"resource_link","uri":"w"})"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(shown(server::outcome(row.result)), row.expected) << row.result.dump();
}

// Files that the providers would refuse stand as notes: a refused file fails every request.
TEST(ToolResult, FilesAreHandedOverOnlyAsWhatTheyDeclareWithinBounds) {
    // Both helpers encode the raw bytes themselves, so their data is valid base64 and a row can
    // fail only on type or size.
    auto block = [](std::string type, std::string bytes) {
        return json{{"type", "image"}, {"mimeType", type}, {"data", core::base64::encode(bytes)}};
    };
    auto embedded = [](std::string type, std::string bytes) {
        return json{{"type", "resource"},
                    {"resource",
                     {{"uri", "x"}, {"mimeType", type}, {"blob", core::base64::encode(bytes)}}}};
    };
    // These eight bytes, the PNG signature, are enough to pass as `image/png`; nothing after them
    // is needed.
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    const std::string svg = "<svg><script>alert(1)</script></svg>";
    // One byte over the bound: 8 + (3750000 - 8 + 1) = 3750001. It starts with a real signature,
    // so its size is the sole reason for refusal.
    const std::string big = png + std::string(3'750'000 - png.size() + 1, 'x');
    json many = json::array();
    // One more than the 20 files that a result may hand over.
    for (int i = 0; i < 21; ++i)
        many.push_back(block("image/png", png));
    struct Row {
        json content;
        std::string expected;
    };
    // The size bound holds for `text/plain` as well as for images. The SVG is refused when
    // declared as PNG and handed over when declared as what it is.
    const std::vector<Row> rows = {
        {{block("image/png", svg)},
         "text:[image/png file of 36 bytes, which was not sent: its bytes are not of that type]"},
        {{block("image/jpeg", png)},
         "text:[image/jpeg file of 8 bytes, which was not sent: its bytes are not of that type]"},
        {{embedded("application/pdf", "not a pdf")},
         "text:[application/pdf file of 9 bytes, which was not sent: its bytes are not of that "
         "type]"},
        {{embedded("application/pdf", "%PDF-1.4")}, "file:application/pdf:JVBERi0xLjQ="},
        {{block("image/png", big)},
         "text:[image/png file of 3750001 bytes, which was not sent: it is larger than 3750000 "
         "bytes]"},
        {{embedded("text/plain", std::string(3'750'001, 't'))},
         "text:[text/plain file of 3750001 bytes, which was not sent: it is larger than 3750000 "
         "bytes]"},
        {{block("image/svg+xml", svg)}, "file:image/svg+xml:" + core::base64::encode(svg)},
    };
    // The message is cut to 200 bytes, since some rows hold megabytes of base64.
    for (const auto& row : rows)
        EXPECT_EQ(shown(server::outcome({{"content", row.content}})), row.expected)
            << row.content.dump().substr(0, 200);

    // The outcome is kept in a variable because `contents` refers into it.
    auto outcome = server::outcome({{"content", many}});
    const auto& contents = std::get<ToolOutcome::Output>(outcome.kind).contents;
    ASSERT_EQ(contents.size(), 21u);
    for (std::size_t i = 0; i < 20; ++i)
        EXPECT_TRUE(std::holds_alternative<core::session::File>(contents[i].kind)) << i;
    // The file past the limit becomes a note in its own place, so the number of contents stays 21.
    EXPECT_EQ(std::get<Content::Text>(contents[20].kind).text,
              "[image/png file of 8 bytes, which was not sent: a result hands over at most 20 "
              "files]");
}

TEST(ToolResult, TextsAndJsonAreCappedWithANote) {
    const auto limit = max_result;
    const std::string png("\x89PNG\r\n\x1a\n", 8);
    const core::session::File image{"image/png", {png.begin(), png.end()}};
    // `é` takes two bytes, so the text is limit + 1 bytes long. Cutting at the limit would split
    // the character; it is left out whole and the note counts 2 bytes.
    const std::string wide = std::string(limit - 1, 'a') + "é";  // its last character crosses
    struct Row {
        ToolOutcome outcome;
        std::string expected;
    };
    // One budget covers all texts and JSON of a result. In the third row the first text leaves 2
    // bytes, so `[1,2]` is cut to `[1` and turns into text; its other 3 bytes and the 5 of `later`
    // make the 8 omitted. The image neither uses the budget nor is dropped, although it comes
    // after the cut.
    const std::vector<Row> rows = {
        {ToolOutcome::Output{{Content::Text{std::string(limit, 'a')}}},
         "text:" + std::string(limit, 'a')},
        {ToolOutcome::Output{{Content::Text{wide}}},
         "text:" + std::string(limit - 1, 'a') + "\n[\u2026 2 bytes omitted \u2026]"},
        {ToolOutcome::Output{{Content::Text{std::string(limit - 2, 'a')},
                              Content::Json{json::array({1, 2})}, image, Content::Text{"later"}}},
         "text:" + std::string(limit - 2, 'a') + "\ntext:[1\n[\u2026 8 bytes omitted \u2026]" +
             "\nfile:image/png:iVBORw0KGgo="},
        {ToolOutcome::Failure{std::string(limit + 5, 'f')},
         "fail: " + std::string(limit, 'f') + "\n[\u2026 5 bytes omitted \u2026]"},
    };
    // Compares with == inside EXPECT_TRUE so that a mismatch does not print both huge strings; the
    // message starts 10 bytes before the limit, where the cut shows.
    for (const auto& row : rows)
        EXPECT_TRUE(shown(capped(row.outcome)) == row.expected)
            << shown(capped(row.outcome)).substr(limit - 10);
}

TEST(ToolResult, Base64IsStrict) {
    // In turn: a trailing line break, unused bits that are not zero, padding in the middle,
    // missing padding, the URL alphabet, and a space inside. `QR==` would decode to the same byte
    // as `QQ==`, so accepting it would give one byte two spellings.
    for (std::string data : {"QQ==\n", "QR==", "QQ=A", "QQ", "-_8=", "QQ =="})
        EXPECT_FALSE(file("a/b", data)) << data;
    auto decoded = file("a/b", "QUI=");
    ASSERT_TRUE(decoded);
    EXPECT_EQ(shown(ToolOutcome::Output{{*decoded}}), "file:a/b:QUI=");
}

// A description that is not blank is kept as it is, outer spaces included; otherwise a title, or
// the title in the annotations, takes its place, and failing those a sentence naming the tool.
TEST(Definitions, NamesSchemasAndDescriptions) {
    struct Row {
        json listed;
        std::string expected;  // "{description} {schema}" or the failure
    };
    // A missing `inputSchema` becomes an empty object schema, and a missing `type` or `properties`
    // is filled in, but an explicit null is refused. A blank name is accepted while an empty one
    // is not. Names in messages are cut to 64 characters, not bytes: 63 `n` and one `ü` survive
    // together. The description bound is inclusive, so 32768 bytes pass and 32769 do not.
    const std::vector<Row> rows = {
        {{{"name", "search"}},
         R"(Calls the `search` tool of this MCP server. {"properties":{},"type":"object"})"},
        {{{"name", "search"}, {"title", "Search"}}, R"(Search {"properties":{},"type":"object"})"},
        {{{"name", "s"}, {"description", "  "}, {"annotations", {{"title", "T"}}}},
         R"(T {"properties":{},"type":"object"})"},
        {{{"name", "s"}, {"description", " d "}, {"inputSchema", {{"required", {"a", "b"}}}}},
         R"( d  {"properties":{},"required":["a","b"],"type":"object"})"},
        {{{"name", "s"}, {"description", "d"}, {"inputSchema", {{"properties", json::object()}}}},
         R"(d {"properties":{},"type":"object"})"},
        // schemas that the providers refuse
        {{{"name", "s"}, {"inputSchema", {{"type", "string"}}}},
         "tool `s` was excluded: its input schema is not an object schema"},
        {{{"name", "s"}, {"inputSchema", {{"type", {"object"}}}}},
         "tool `s` was excluded: its input schema is not an object schema"},
        {{{"name", "s"}, {"inputSchema", 7}},
         "tool `s` was excluded: its input schema is not an object schema"},
        {{{"name", "s"}, {"inputSchema", nullptr}},
         "tool `s` was excluded: its input schema is not an object schema"},
        {{{"name", "s"}, {"inputSchema", {{"type", "object"}, {"properties", "nope"}}}},
         "tool `s` was excluded: its input schema has `properties` that are not an object"},
        {{{"name", "s"}, {"inputSchema", {{"properties", json::object()}, {"required", 5}}}},
         "tool `s` was excluded: its input schema has a `required` that is not a list of strings"},
        {{{"name", "s"}, {"inputSchema", {{"required", {"a", 1}}}}},
         "tool `s` was excluded: its input schema has a `required` that is not a list of strings"},
        {{{"name", "  "}, {"description", "d"}}, R"(d {"properties":{},"type":"object"})"},
        {{{"name", ""}}, "a tool without a name was skipped"},
        {{{"description", "x"}}, "a tool without a name was skipped"},
        {{{"name", 3}}, "a tool without a name was skipped"},
        {json("read"), "a tool without a name was skipped"},
        // what every request would carry is bounded, and long names are shortened
        {{{"name", "s"}, {"description", std::string(32 * 1024, 'd')}},
         std::string(32 * 1024, 'd') + R"( {"properties":{},"type":"object"})"},
        {{{"name", "s"}, {"description", std::string(32 * 1024 + 1, 'd')}},
         "tool `s` was excluded: its description is longer than 32768 bytes"},
        {{{"name", "s"}, {"inputSchema", {{"description", std::string(128 * 1024, 'x')}}}},
         "tool `s` was excluded: its input schema is larger than 131072 bytes"},
        {{{"name", std::string(63, 'n') + "ü" + std::string(1 << 20, 'n')}},
         "Calls the `" + std::string(63, 'n') +
             "ü` tool of this MCP server. {\"properties\":{},\"type\":\"object\"}"},
        {{{"name", std::string(1 << 20, 'n')}, {"inputSchema", 7}},
         "tool `" + std::string(64, 'n') +
             "` was excluded: its input schema is not an object schema"},
    };
    for (const auto& row : rows) {
        auto parsed = server::Definition::parse(row.listed, false);
        // Success and failure are reduced to one string, so a row can expect either.
        std::string got =
            parsed ? parsed->description + " " + parsed->schema.dump() : parsed.error().message();
        EXPECT_EQ(got, row.expected) << row.listed.dump().substr(0, 200);
    }
}

// Each claim adds its name to `taken`, so the rows depend on their order: `a.b` gets `s_a_b` and
// `a/b`, which cleans to the same name, gets `s_a_b_2`.
TEST(ExposedNames, SafeCutAndUniqueInClaimOrder) {
    // Names seeded here count as claimed, which is why even the first `read_resource` of a server
    // called `mcp` gets a suffix.
    server::TakenNames taken{
        {"mcp_list_resources", "mcp_list_resource_templates", "mcp_read_resource", "fs_read"}, {}};
    std::string long_tool(70 - 2, 'x');  // "s_" and 68 characters
    struct Row {
        std::string server, tool, expected;
    };
    // A character that is not allowed becomes one underscore however many bytes it has, so `grüße`
    // gives `gr__e`. Names end at 64 characters: `s_` and 68 `x` are cut to `s_` and 62. The next
    // long name cuts to the same text, so two more `x` go to make room for `_2`, which keeps it at
    // 64.
    const std::vector<Row> rows = {
        {"mcp", "read_resource", "mcp_read_resource_2"},
        {"fs", "read", "fs_read_2"},
        {"my.server", "do it!", "my_server_do_it_"},
        {"s", "a.b", "s_a_b"},
        {"s", "a/b", "s_a_b_2"},
        {"s", "grüße", "s_gr__e"},
        {"s", "ok-1", "s_ok-1"},
        {"s", long_tool, "s_" + std::string(62, 'x')},
        {"s", long_tool + "y", "s_" + std::string(60, 'x') + "_2"},
    };
    for (const auto& row : rows)
        EXPECT_EQ(server::exposed_name(row.server, row.tool, taken), row.expected) << row.tool;
    // Carries on from the rows above, where `_2` was the last suffix given. The base shrinks as
    // the number grows: 60 `x` before `_3`, but 59 before `_10`.
    for (int i = 3; i <= 10; ++i)
        EXPECT_EQ(server::exposed_name("s", long_tool, taken),
                  "s_" + std::string(64 - 2 - 1 - std::to_string(i).size(), 'x') + "_" +
                      std::to_string(i));
    EXPECT_TRUE(taken.names.contains("s_a_b_2"));
}

// A name claimed many times does not try every suffix of the claims before it again.
TEST(ExposedNames, ManyClaimsOfOneNameTakeLinearTime) {
    // Claiming `s_same_3` first puts a gap in the sequence: the claims then get `s_same`,
    // `s_same_2`, `s_same_4` and so on, so the 20000th ends in 20001. Trying each suffix from the
    // start again would take about 200 million lookups.
    server::TakenNames taken;
    (void)server::exposed_name("s", "same_3", taken);
    auto started = std::chrono::steady_clock::now();
    std::string last;
    for (int i = 0; i < 20'000; ++i)
        last = server::exposed_name("s", "same", taken);
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(5));
    EXPECT_EQ(last, "s_same_20001");  // "s_same_3" was taken first
    // The 20000 claims in the loop and the one made before it, all distinct.
    EXPECT_EQ(taken.names.size(), 20'001u);
}

// The JSON object keeps its keys sorted, so `depth` comes before `path` whatever order they were
// given in. Strings appear without quotes. Arguments that are empty or not an object add nothing
// to the title.
TEST(Titles, ArgumentsInKeyOrderWithPlainStrings) {
    EXPECT_EQ(server::title("files", "list", {{"path", "a.txt"}, {"depth", 2}}),
              "Call files/list depth: 2, path: a.txt");
    EXPECT_EQ(server::title("files", "list", json::object()), "Call files/list");
    EXPECT_EQ(server::title("files", "list", json::array({1})), "Call files/list");
    EXPECT_EQ(server::title("e", "echo", {{"message", "hi"}}), "Call e/echo message: hi");
}

// A legacy-era client over a script that answers every "tools/call" with `answer`.
std::shared_ptr<client::Client> scripted(
    std::shared_ptr<tests::Script> script,
    std::function<tests::Answer(const transport::Call&)> answer) {
    // The handshake is answered here so that a test's function sees only what comes after it; any
    // other request, whatever its method, goes to `answer`.
    script->request = [answer](const transport::Call& call) -> tests::Answer {
        if (call.method == "initialize")
            return protocol::Reply(json{{"protocolVersion", "2025-06-18"},
                                        {"capabilities", {{"tools", json::object()}}}});
        return answer(call);
    };
    // The URL is never contacted, because the scripted opener ignores the server it is given.
    McpServer record{"files", McpTransport::Http{"http://127.0.0.1:1/mcp", {}}, ProtocolEra::Legacy,
                     core::Duration{60, 0}, std::nullopt};
    auto client = client::Client::connect(record, {}, tests::opener(script));
    EXPECT_TRUE(client) << client.error().display();
    return *client;
}

TEST(RemoteTool, SendsObjectsAndReportsFailuresAsText) {
    auto script = std::make_shared<tests::Script>();
    auto client = scripted(script, [](const transport::Call& call) -> tests::Answer {
        // Reading a missing key from const JSON is not allowed, so this relies on the tool sending
        // `arguments` with each call, even when it was called with null.
        if (call.params["arguments"].contains("fail"))
            return protocol::Reply(std::unexpected(error::RpcError{-32602, "bad input", {}}));
        return protocol::Reply(
            json{{"content", {{{"type", "text"}, {"text", call.params["arguments"].dump()}}}}});
    });
    auto definition = server::Definition::parse({{"name", "list"}}, false);
    ASSERT_TRUE(definition);
    server::McpTool tool(client, "files",
                         std::make_shared<const server::Definition>(std::move(*definition)),
                         "files_list");
    EXPECT_EQ(tool.info().name, "files_list");
    // Null arguments are sent as an empty object, as the echoed text shows.
    EXPECT_EQ(shown(tool.call(nullptr)), "text:{}");
    EXPECT_EQ(shown(tool.call({{"a", 1}})), R"(text:{"a":1})");
    EXPECT_EQ(shown(tool.call(json::array())), "fail: MCP tool arguments must be a JSON object");
    EXPECT_EQ(shown(tool.call({{"fail", true}})), "fail: bad input (code -32602)");
    int calls = 0;
    // The script records the handshake too, so only `tools/call` is counted: the null, the `a` and
    // the `fail` calls.
    for (const auto& sent : script->sent)
        calls += sent.method == "tools/call";
    EXPECT_EQ(calls, 3);  // the array was never sent
}

TEST(Resources, CursorsAreStrictBase64UrlOfStringObjects) {
    using resources::cursor::Position;
    // A position with just a cursor is written as a plain string; one with a skip becomes an
    // object, which leaves out the cursor if there is none.
    const std::map<std::string, Position> positions = {
        {"db", {"p2"}}, {"docs", {std::nullopt, 7}}, {"files", {"p3", 2}}};
    std::string cursor = resources::cursor::encode(positions);
    EXPECT_EQ(cursor, core::base64::encode_url(
                          R"({"db":"p2","docs":{"skip":7},"files":{"cursor":"p3","skip":2}})"));
    EXPECT_EQ(resources::cursor::decode(cursor), positions);
    // Decoding accepts only what encoding can produce. The second case is good JSON in standard
    // base64, which pads its 11 bytes with `=`. `{"cursor":"p2"}` is refused because a position
    // without a skip has the plain string as its one form.
    for (std::string bad : {std::string("not base64!"), core::base64::encode(R"({"db":"p2"})"),
                            core::base64::encode_url("[]"), core::base64::encode_url("{}"),
                            core::base64::encode_url(R"({"db":1})"), core::base64::encode_url("{"),
                            core::base64::encode_url(R"({"db":{"skip":-1}})"),
                            core::base64::encode_url(R"({"db":{"cursor":"p2"}})"),
                            core::base64::encode_url(R"({"db":{"cursor":1,"skip":1}})"),
                            core::base64::encode_url(R"({"db":{"skip":1,"more":1}})")})
        EXPECT_FALSE(resources::cursor::decode(bad)) << bad;
}

TEST(Resources, EntriesAndLookups) {
    // `_meta` and `icons` are dropped and the server's name is added, unless the entry brings a
    // `server` key of its own, which then wins. An entry that is not an object gives nothing.
    EXPECT_EQ(
        resources::entry("docs", {{"uri", "u"}, {"name", "n"}, {"_meta", 1}, {"icons", 2}})->dump(),
        R"({"name":"n","server":"docs","uri":"u"})");
    EXPECT_EQ(resources::entry("docs", {{"server", "own"}})->dump(), R"({"server":"own"})");
    EXPECT_FALSE(resources::entry("docs", "string"));

    // Null clients are enough, since these lookups need the names alone. A name must match by
    // case, and the failure lists the names that would work, the same ones the schema offers as
    // its enum.
    resources::Servers servers({{"db", nullptr}, {"docs", nullptr}});
    EXPECT_EQ(servers.get("docs")->name, "docs");
    EXPECT_EQ(servers.get("Docs").error().message(),
              "MCP server `Docs` does not exist or has no resources (servers with resources: db, "
              "docs)");
    EXPECT_EQ(servers.schema("d").dump(),
              R"({"description":"d","enum":["db","docs"],"type":"string"})");
}

}  // namespace
}  // namespace mcp::tools
