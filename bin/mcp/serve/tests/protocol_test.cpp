/*
 * Checks the protocol through the text a client would receive, and the conversion of tool outcomes
 * on its own. The protocol tests send lines through `Fixture` to a real server over the small
 * `Echo` toolbox, so parsing, dispatch and the rewriting of ids are covered together. The content
 * test needs no server: it compares `content::result` with expected JSON values. Most of the
 * checks are tables of cases, with the failing input printed beside the mismatch.
 */
#include "bin/mcp/serve/protocol.hpp"

#include <gtest/gtest.h>

#include "bin/mcp/serve/content.hpp"

namespace korvel::mcp::serve {
namespace {

using nlohmann::json;

// One tool, `echo`, that answers with its arguments; the calls are kept.
class Echo : public protocol::Toolbox {
  public:
    // Holds a reference, so the vector must outlive the toolbox and the server that owns it.
    explicit Echo(std::vector<json>& calls) : calls_(calls) {}
    std::optional<std::string> instructions() const override { return "use echo"; }
    std::vector<json> list() const override { return {{{"name", "echo"}}}; }
    std::optional<json> call(std::string_view name, const json& arguments,
                             std::stop_token) override {
        // None, not an error value, is how a toolbox reports an unknown name; the server turns it
        // into "Unknown tool: nope".
        if (name != "echo") return std::nullopt;
        calls_.push_back(arguments);
        // The arguments come back under a key of their own, so a test can see what the server
        // passed on, such as `{}` for null arguments.
        return json{{"echoed", arguments}};
    }

  private:
    std::vector<json>& calls_;
};

// The order of the members matters: `calls` is built before the server whose toolbox refers to it,
// and destroyed after it.
struct Fixture {
    std::vector<json> calls;
    protocol::Server server{std::make_unique<Echo>(calls)};

    // Goes through `answer_line` rather than `handle_line`, because only the text form restores
    // ids beyond 64 bits.
    std::optional<std::string> answer(std::string_view line) { return server.answer_line(line); }
};

TEST(McpServerProtocol, AnswersRequestsAndNeverNotifications) {
    struct Case {
        std::string line;
        // None means that the server must stay silent, which differs from an error response.
        std::optional<std::string> response;
    };
    // Responses are compared as exact text, so the sorted key order and the compact form count
    // too. The first group gets no answer, even for `initialize` or `tools/call`, because the id
    // is missing or the message is a response. Among the ids, 18446744073709551615 is the largest
    // unsigned 64-bit integer and survives as it is, while one more would become a double. In the
    // case with two ids the last one wins, and only the response's own id keeps `1.50e+1`; the
    // echoed argument is written as 15.0.
    const std::vector<Case> cases = {
        {"", std::nullopt},
        {" \t\r\n", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"initialize"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"notifications/initialized"})", std::nullopt},
        {R"({"jsonrpc":"2.0","method":"tools/call","params":{"name":"echo"}})", std::nullopt},
        {R"({"id":3,"result":{}})", std::nullopt},
        {R"({"id":3,"error":{}})", std::nullopt},
        {R"({"method":5})", std::nullopt},
        {R"({"jsonrpc":"2.0"})", std::nullopt},
        {R"({"id":null,"method":"ping"})", R"({"id":null,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":"a","method":"ping","params":null})",
         R"({"id":"a","jsonrpc":"2.0","result":{}})"},
        {"[1]",
         R"({"error":{"code":-32600,"message":"Invalid Request: expected a JSON-RPC object"},"id":null,"jsonrpc":"2.0"})"},
        {R"({"id":1})",
         R"({"error":{"code":-32600,"message":"Invalid Request: expected a `method`"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":[]})",
         R"({"error":{"code":-32600,"message":"Invalid Request: `method` must be a string"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"ping","params":[]})",
         R"({"error":{"code":-32602,"message":"Invalid params: expected an object"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"resources/list"})",
         R"({"error":{"code":-32601,"message":"Method not found: resources/list"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":3}})",
         R"({"error":{"code":-32602,"message":"Invalid params: `name` must be a string"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":[]}})",
         R"({"error":{"code":-32602,"message":"Invalid params: `arguments` must be an object"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"nope"}})",
         R"({"error":{"code":-32602,"message":"Unknown tool: nope"},"id":1,"jsonrpc":"2.0"})"},
        {R"({"id":1,"method":"tools/call","params":{"name":"echo","arguments":null}})",
         R"({"id":1,"jsonrpc":"2.0","result":{"echoed":{}}})"},
        {R"({"id":1,"method":"tools/list"})",
         R"({"id":1,"jsonrpc":"2.0","result":{"tools":[{"name":"echo"}]}})"},
        // Ids that are not integers of 64 bits come back as they were written.
        {R"({"id":18446744073709551616,"method":"ping"})",
         R"({"id":18446744073709551616,"jsonrpc":"2.0","result":{}})"},
        {R"({"id":-9223372036854775809,"method":"ping"})",
         R"({"id":-9223372036854775809,"jsonrpc":"2.0","result":{}})"},
        {R"({"method":"nope", "id" : 123456789012345678901234567890 })",
         R"({"error":{"code":-32601,"message":"Method not found: nope"},"id":123456789012345678901234567890,"jsonrpc":"2.0"})"},
        {R"({"id":1,"id":1.50e+1,"method":"tools/call","params":{"name":"echo","arguments":{"id":1.50e+1}}})",
         R"({"id":1.50e+1,"jsonrpc":"2.0","result":{"echoed":{"id":15.0}}})"},
        {R"({"id":18446744073709551615,"method":"ping"})",
         R"({"id":18446744073709551615,"jsonrpc":"2.0","result":{}})"},
    };
    // Each case gets a new server, so no line can affect the next.
    for (const auto& [line, response] : cases) {
        Fixture fixture;
        EXPECT_EQ(fixture.answer(line), response) << line;
    }
}

// One server takes all three lines, to show that a parse error does not stop it from answering a
// later request.
TEST(McpServerProtocol, ANonJsonLineIsAParseErrorAndTheNextLineIsServed) {
    Fixture fixture;
    auto error = json::parse(*fixture.answer("{not json"));
    EXPECT_EQ(error["error"]["code"], -32700);
    EXPECT_TRUE(error["error"]["message"].get<std::string>().starts_with("Parse error: "));
    EXPECT_TRUE(error["id"].is_null());
    // Two values on one line are a parse error as well: the first object is complete, but text is
    // left after it.
    EXPECT_EQ(json::parse(*fixture.answer("{} {}"))["error"]["code"], -32700);
    EXPECT_EQ(fixture.answer(R"({"id":2,"method":"ping"})"),
              R"({"id":2,"jsonrpc":"2.0","result":{}})");
}

// The unknown version, the number 7 and the missing member all fall back to the latest version;
// the two known ones are echoed.
TEST(McpServerProtocol, InitializeNegotiatesAKnownVersionOrOffersTheLatest) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {R"({"protocolVersion":"2025-06-18"})", "2025-06-18"},
        {R"({"protocolVersion":"2024-11-05"})", "2024-11-05"},
        {R"({"protocolVersion":"2099-01-01"})", "2025-11-25"},
        {R"({"protocolVersion":7})", "2025-11-25"},
        {"{}", "2025-11-25"},
    };
    for (const auto& [params, version] : cases) {
        Fixture fixture;
        auto response = json::parse(
            *fixture.answer(R"({"id":1,"method":"initialize","params":)" + params + "}"));
        // The whole result is compared, so a member added to or dropped from the `initialize`
        // answer fails here, as does a changed server version.
        EXPECT_EQ(response["result"],
                  (json{{"capabilities", {{"tools", json::object()}}},
                        {"instructions", "use echo"},
                        {"protocolVersion", version},
                        {"serverInfo", {{"name", "korvel"}, {"version", "0.0.87"}}}}))
            << params;
    }
}

TEST(McpServerContent, OutcomesBecomeToolResults) {
    using core::session::Content;
    using core::session::ToolOutcome;
    using Output = ToolOutcome::Output;
    // The bytes are short so that their base64 is easy to check: 1, 2, 3 fill one group and give
    // "AQID", while the single byte 4 needs padding and gives "BA==".
    core::session::File png{"image/png", {1, 2, 3}};
    core::session::File wav{"audio/wav", {4}};
    core::session::File pdf{"application/pdf", {5}};
    // A type without a subtype still has to be taken for an image.
    core::session::File bare{"image", {6}};
    struct Case {
        ToolOutcome outcome;
        json result;
    };
    const std::vector<Case> cases = {
        {ToolOutcome::Failure{"boom"},
         {{"content", {{{"text", "boom"}, {"type", "text"}}}}, {"isError", true}}},
        {ToolOutcome::NotRun{"off"},
         {{"content", {{{"text", "off"}, {"type", "text"}}}}, {"isError", true}}},
        {Output{{Content::Json{{{"a", 1}}}}},
         {{"content", {{{"text", "{\n  \"a\": 1\n}"}, {"type", "text"}}}},
          {"isError", false},
          {"structuredContent", {{"a", 1}}}}},
        {Output{{Content::Json{json::array({1})}}},
         {{"content", {{{"text", "[\n  1\n]"}, {"type", "text"}}}}, {"isError", false}}},
        {Output{{Content::Json{{{"a", 1}}}, Content::Text{"t"}}},
         {{"content",
           {{{"text", "{\n  \"a\": 1\n}"}, {"type", "text"}}, {{"text", "t"}, {"type", "text"}}}},
          {"isError", false}}},
        {Output{{pdf, png, wav, bare}},
         {{"content",
           {{{"resource",
              {{"blob", "BQ=="}, {"mimeType", "application/pdf"}, {"uri", "attachment://0"}}},
             {"type", "resource"}},
            {{"data", "AQID"}, {"mimeType", "image/png"}, {"type", "image"}},
            {{"data", "BA=="}, {"mimeType", "audio/wav"}, {"type", "audio"}},
            {{"data", "Bg=="}, {"mimeType", "image"}, {"type", "image"}}}},
          {"isError", false}}},
    };
    // Values are compared here, not text, so the order of keys in the table does not matter,
    // though the order of the content blocks does.
    for (const auto& [outcome, result] : cases)
        EXPECT_EQ(content::result(outcome), result) << result.dump();
}

}  // namespace
}  // namespace korvel::mcp::serve
