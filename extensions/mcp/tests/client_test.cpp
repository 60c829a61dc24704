/*
 * Drives the client against an in-memory script in place of a server, from negotiation through
 * requests and paged lists to the replacement of a lost connection. A test gives the script a
 * `request` function that makes the answers and hands it to Client::connect through tests::opener.
 * It then checks two sides: what the client returned, and what the script recorded in `sent`,
 * `opened` and `closed`. The order of the recorded calls matters as much as the results, since it
 * shows whether the client probed, shook hands, reconnected or sent again.
 */
#include "extensions/mcp/client.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "extensions/mcp/protocol/meta.hpp"
#include "extensions/mcp/tests/scripted.hpp"

namespace mcp::client {
namespace {

using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;
using nlohmann::json;
using status::TransportKind;
using testing::ElementsAre;
using tests::Answer;
using tests::Script;

// The record says HTTP even in the tests of standard I/O. The opener supplies the transport, and
// its kind comes from Script::kind, so a test picks the transport there and not here.
McpServer server(ProtocolEra era, core::Duration timeout = {60, 0}) {
    return {"docs", McpTransport::Http{"http://127.0.0.1:1/mcp", {}}, era, timeout, std::nullopt};
}

Answer result(json value) {
    return protocol::Reply(std::move(value));
}
// An Answer has two layers of failure. This one is a reply that arrived and holds a JSON-RPC
// error, while `failure` below means that the exchange itself brought no reply. The client treats
// the two differently when it negotiates.
Answer rpc(std::int64_t code, std::optional<json> data = std::nullopt) {
    return protocol::Reply(std::unexpected(error::RpcError{code, "refused", std::move(data)}));
}
Answer failure(error::Error error) {
    return std::unexpected(std::move(error));
}

// A script whose server answers the probe with `probe` and "initialize" with the version it
// was offered (or `chosen`), and every other request with an empty result.
std::shared_ptr<Script> script(Answer probe, TransportKind kind = TransportKind::Http,
                               std::optional<std::string> chosen = std::nullopt) {
    auto s = std::make_shared<Script>();
    s->kind = kind;
    // The captures are copies, because the script keeps this function after the call has returned
    // and its parameters are gone.
    s->request = [probe, chosen](const transport::Call& call) -> Answer {
        if (call.method == "server/discover") return probe;
        // Echoing the offered version makes a legacy connection report just what the client
        // offered, so a test can read the offer from protocol_version(). A `chosen` version stands
        // for a server that answers with another one.
        if (call.method == "initialize")
            return result({{"protocolVersion", chosen.value_or(call.params["protocolVersion"])},
                           {"capabilities", {{"tools", json::object()}}}});
        return result(json::object());
    };
    return s;
}

// What negotiation came to: "modern", "legacy {version}" or the error's text.
std::string outcome(const std::expected<std::shared_ptr<Client>, error::Error>& client) {
    if (!client) return client.error().display();
    std::string version = (*client)->protocol_version();
    return version == protocol::modern_version ? "modern" : "legacy " + version;
}

// The two expectations are texts as `outcome` gives them, so a row states either the agreed
// version or the exact error message, one for each era.
struct Row {
    std::string name;
    Answer probe;
    TransportKind kind;
    std::string in_auto;
    std::string in_modern;
};

// Over standard I/O, a probe that times out or finds the server closed makes era auto fall back to
// the handshake. Over HTTP the same two failures are final. This is why those rows come in pairs
// that differ in `kind`.
TEST(Negotiation, EveryProbeOutcomeInBothEras) {
    using E = error::Error;
    // What era modern reports in most rows where era auto goes on to the handshake. The time-out
    // and the close over standard I/O are the exceptions: they keep their own messages.
    const std::string unsupported = "server does not support protocol version 2026-07-28";
    // A list with 2026-07-28 gives a modern connection, whatever stands beside it. From
    // {2024-11-05, 2025-03-26} the client offers 2025-03-26, its own preference and not the first
    // listed. A list with no known version is an error that quotes its strings and drops other
    // values, here the 1. Refusals such as -32601, 404 and 400 count as a server that predates the
    // probe, so the handshake offers 2025-11-25, while 401, 403, 500, -32020 and -32021 end the
    // connection attempt.
    const std::vector<Row> rows = {
        {"modern versions", result({{"supportedVersions", {"2026-07-28", "2025-11-25"}}}),
         TransportKind::Http, "modern", "modern"},
        {"legacy versions, the client's preference",
         result({{"supportedVersions", {"2024-11-05", "2025-03-26"}}}), TransportKind::Http,
         "legacy 2025-03-26", unsupported},
        {"unknown versions", result({{"supportedVersions", {"2027-01-01", 1, "1999-01-01"}}}),
         TransportKind::Http,
         "server supports protocol versions [2027-01-01, 1999-01-01], none of which this client "
         "implements",
         "server supports protocol versions [2027-01-01, 1999-01-01], none of which this client "
         "implements"},
        {"versions not an array", result({{"supportedVersions", "2026-07-28"}}),
         TransportKind::Stdio,
         "server supports protocol versions [], none of which this client implements",
         "server supports protocol versions [], none of which this client implements"},
        {"no versions", result(json::object()), TransportKind::Http, "legacy 2025-11-25",
         unsupported},
        {"-32021", rpc(-32021), TransportKind::Http, "refused (code -32021)",
         "refused (code -32021)"},
        {"-32020", rpc(-32020), TransportKind::Stdio, "refused (code -32020)",
         "refused (code -32020)"},
        {"-32022 naming the modern version", rpc(-32022, json{{"supported", {"2026-07-28"}}}),
         TransportKind::Http, "modern", "modern"},
        {"-32022 naming a legacy version", rpc(-32022, json{{"supported", {"2025-06-18"}}}),
         TransportKind::Http, "legacy 2025-06-18", unsupported},
        {"-32022 without data", rpc(-32022), TransportKind::Http,
         "server supports protocol versions [], none of which this client implements",
         "server supports protocol versions [], none of which this client implements"},
        {"-32601 over stdio", rpc(-32601), TransportKind::Stdio, "legacy 2025-11-25", unsupported},
        {"another code", rpc(-32000), TransportKind::Http, "legacy 2025-11-25", unsupported},
        {"404", failure(E::Status{404, ""}), TransportKind::Http, "legacy 2025-11-25", unsupported},
        {"400", failure(E::Status{400, "bad"}), TransportKind::Http, "legacy 2025-11-25",
         unsupported},
        {"401", failure(E::Status{401, ""}), TransportKind::Http, "server responded with HTTP 401",
         "server responded with HTTP 401"},
        {"403", failure(E::Status{403, "no"}), TransportKind::Http,
         "server responded with HTTP 403: no", "server responded with HTTP 403: no"},
        {"500", failure(E::Status{500, ""}), TransportKind::Http, "server responded with HTTP 500",
         "server responded with HTTP 500"},
        {"time-out over stdio", failure(E::Timeout{"server/discover", {10, 0}}),
         TransportKind::Stdio, "legacy 2025-11-25", "`server/discover` timed out after 10000 ms"},
        {"time-out over HTTP", failure(E::Timeout{"server/discover", {60, 0}}), TransportKind::Http,
         "`server/discover` timed out after 60000 ms",
         "`server/discover` timed out after 60000 ms"},
        {"closed over stdio", failure(E::Closed{"gone"}), TransportKind::Stdio, "legacy 2025-11-25",
         "gone"},
        {"closed over HTTP", failure(E::Closed{"gone"}), TransportKind::Http, "gone", "gone"},
        {"HTTP client", failure(E::Http{core::Error("refused")}), TransportKind::Http,
         "HTTP request failed: refused", "HTTP request failed: refused"},
        {"I/O", failure(E::Io{std::make_error_code(std::errc::io_error), "broken"}),
         TransportKind::Stdio, "broken", "broken"},
        {"configuration", failure(E::Config{"bad"}), TransportKind::Http, "bad", "bad"},
        {"session expired", failure(E::SessionExpired{}), TransportKind::Http,
         "server session expired", "server session expired"},
        {"protocol", failure(E::Protocol{"odd"}), TransportKind::Http, "odd", "odd"},
    };
    for (const auto& row : rows) {
        for (auto era : {ProtocolEra::Auto, ProtocolEra::Modern}) {
            // A new script for each run keeps the recorded calls of one era out of the checks of
            // the other.
            auto s = script(row.probe, row.kind);
            auto client = Client::connect(server(era), {}, tests::opener(s));
            bool modern_era = era == ProtocolEra::Modern;
            EXPECT_EQ(outcome(client), modern_era ? row.in_modern : row.in_auto)
                << row.name << (modern_era ? " (era modern)" : " (era auto)");
            auto methods = s->methods();
            EXPECT_EQ(methods.front(), "server/discover") << row.name;
            bool initialized =
                std::find(methods.begin(), methods.end(), "initialize") != methods.end();
            // The handshake must have run exactly when the outcome is legacy. A connect that fell
            // back and then failed would show an error text with "initialize" among its calls, and
            // would be caught here even if the text matched.
            EXPECT_EQ(initialized, outcome(client).starts_with("legacy")) << row.name;
            if (modern_era) {
                EXPECT_FALSE(initialized) << row.name;
            }
        }
    }
}

// The server declares `resources` as an object and `prompts` as null, and leaves `tools` out. A
// null declaration has the same effect as a missing one.
TEST(Negotiation, AModernConnectionKeepsTheProbesCapabilitiesAndAnswersNoRequests) {
    auto s =
        script(result({{"supportedVersions", {"2026-07-28"}},
                       {"capabilities", {{"resources", json::object()}, {"prompts", nullptr}}}}),
               TransportKind::Stdio);
    auto client = Client::connect(server(ProtocolEra::Auto), {}, tests::opener(s)).value();
    EXPECT_TRUE(client->supports("resources"));
    EXPECT_FALSE(client->supports("prompts"));
    EXPECT_FALSE(client->supports("tools"));
    EXPECT_FALSE(client->mirrors_headers()) << "standard I/O carries no headers";

    // The probe is the whole negotiation of a modern connection: no "initialize" and no
    // notification follow it.
    ASSERT_EQ(s->sent.size(), 1u);
    const auto& probe = s->sent[0];
    EXPECT_EQ(probe.params, json({{"_meta", protocol::modern_meta("2026-07-28")}}));
    EXPECT_EQ(probe.headers, (protocol::headers::Lines{{"MCP-Protocol-Version", "2026-07-28"},
                                                       {"Mcp-Method", "server/discover"}}));
    // The record allows 60 s, yet the probe goes out with 10 s, so a silent child can't hold up
    // the fallback for the full time-out.
    EXPECT_EQ(probe.timeout, (core::Duration{10, 0})) << "the probe limit of standard I/O";

    (void)client->request("tools/list", json::object(), {});
    // This is the opposite of the legacy handshake, whose notification is sent with `answering`
    // set.
    EXPECT_FALSE(s->sent.back().answering);
}

TEST(Negotiation, OnlyAnObjectDeclaresACapability) {
    struct Row {
        json capabilities;
        bool tools, resources;
    };
    // The JSON library turns a braced list of pairs that begin with strings into an object, so
    // these rows are objects except for the last. That one makes `capabilities` itself an array,
    // in which the string "tools" must not pass for a declared member.
    const std::vector<Row> rows = {
        {{{"tools", json::object()}, {"resources", {{"subscribe", true}}}}, true, true},
        {{{"tools", "yes"}, {"resources", false}}, false, false},
        {{{"tools", true}, {"resources", nullptr}}, false, false},
        {{{"tools", json::array()}, {"resources", 1}}, false, false},
        {{{"resources", json::object()}}, false, true},
        {json::array({"tools"}), false, false},
    };
    for (const auto& row : rows) {
        auto s = script(
            result({{"supportedVersions", {"2026-07-28"}}, {"capabilities", row.capabilities}}));
        auto client = Client::connect(server(ProtocolEra::Auto), {}, tests::opener(s)).value();
        EXPECT_EQ(client->supports("tools"), row.tools) << row.capabilities.dump();
        EXPECT_EQ(client->supports("resources"), row.resources) << row.capabilities.dump();
    }
}

// The probe's error names versions but holds no capabilities, so the connection becomes modern
// without a second probe and `supports` is false for what a server could have declared.
TEST(Negotiation, AModernConnectionReachedThroughItsErrorCodeHasNoCapabilities) {
    auto s = script(rpc(-32022, json{{"supported", {"2026-07-28"}}}));
    auto client = Client::connect(server(ProtocolEra::Auto), {}, tests::opener(s)).value();
    EXPECT_EQ(client->protocol_version(), "2026-07-28");
    EXPECT_FALSE(client->supports("resources"));
    // The script is of the HTTP kind by default, and a modern connection over HTTP mirrors headers
    // however its version was found.
    EXPECT_TRUE(client->mirrors_headers());
}

TEST(Negotiation, TheModernMetadataHasExactlyThreeMembers) {
    // The whole object is compared, so an added member fails as well as a missing one. The
    // client's name and version are also written out in the handshake test, so a change of either
    // has to be made in both tests.
    EXPECT_EQ(protocol::modern_meta("2026-07-28"),
              json::parse(R"({"io.modelcontextprotocol/clientCapabilities":{},
                 "io.modelcontextprotocol/clientInfo":{"name":"korvel","version":"0.0.87"},
                 "io.modelcontextprotocol/protocolVersion":"2026-07-28"})"));
    EXPECT_EQ(protocol::client_info(), json({{"name", "korvel"}, {"version", "0.0.87"}}));
}

// The server refuses the probe, the client offers 2025-11-25 and the server picks 2025-06-18. The
// client must take up the picked version, which then shows in protocol_version() and in the header
// of the notification.
TEST(Negotiation, TheHandshakeTakesTheServersVersionAndAnswersBeforeItsNotification) {
    auto s = script(rpc(-32601), TransportKind::Stdio, "2025-06-18");
    auto client = Client::connect(server(ProtocolEra::Auto, {30, 0}), {}, tests::opener(s)).value();
    EXPECT_EQ(client->protocol_version(), "2025-06-18");
    EXPECT_TRUE(client->supports("tools"));
    // The three calls are the probe, "initialize" and the notification, in that order.
    ASSERT_EQ(s->sent.size(), 3u);
    EXPECT_EQ(s->sent[0].timeout, (core::Duration{10, 0}));
    const auto& init = s->sent[1];
    EXPECT_EQ(init.method, "initialize");
    // No version is agreed at this point, so there is none to put in a header. The notification
    // that follows is the first message to carry one.
    EXPECT_TRUE(init.headers.empty());
    EXPECT_EQ(init.timeout, (core::Duration{30, 0})) << "the handshake has the full time-out";
    EXPECT_EQ(init.params, json::parse(R"({"capabilities":{},
        "clientInfo":{"name":"korvel","version":"0.0.87"},"protocolVersion":"2025-11-25"})"));
    const auto& initialized = s->sent[2];
    EXPECT_TRUE(initialized.notification);
    EXPECT_EQ(initialized.method, "notifications/initialized");
    // The notification has no params at all, which is not the same as an empty object.
    EXPECT_TRUE(initialized.params.is_null());
    // A legacy server may send requests of its own as soon as it has this notification. The client
    // therefore has to be answering by the time it goes out, not after.
    EXPECT_TRUE(initialized.answering);
    EXPECT_EQ(initialized.headers,
              (protocol::headers::Lines{{"MCP-Protocol-Version", "2025-06-18"}}));
}

TEST(Negotiation, EraLegacyStartsWithTheHandshake) {
    // The probe answer given here goes unused, because era legacy sends no "server/discover".
    auto s = script(rpc(-32601));
    auto client = Client::connect(server(ProtocolEra::Legacy), {}, tests::opener(s));
    EXPECT_EQ(outcome(client), "legacy 2025-11-25");
    EXPECT_THAT(s->methods(), ElementsAre("initialize", "notifications/initialized"));
}

TEST(Negotiation, TheHandshakeRefusesVersionsOutsideTheLegacyFour) {
    // The four values are an unknown date, the modern version, a number and null, which stands for
    // a reply without the member. The modern version is refused too, as the handshake can't agree
    // on it. The last two are not strings and show as empty text between the backticks of the
    // message.
    for (json chosen : {json("2024-10-07"), json("2026-07-28"), json(20250618), json()}) {
        auto s = std::make_shared<Script>();
        s->request = [&](const transport::Call&) {
            json answer = json::object();
            if (!chosen.is_null()) answer["protocolVersion"] = chosen;
            return result(answer);
        };
        auto client = Client::connect(server(ProtocolEra::Legacy), {}, tests::opener(s));
        std::string text = chosen.is_string() ? chosen.get<std::string>() : "";
        EXPECT_EQ(outcome(client), "server selected unsupported protocol version `" + text + "`");
        EXPECT_THAT(s->methods(), ElementsAre("initialize")) << "no notification";
    }
}

// The probe fails with Closed over standard I/O, so the client opens a second transport and starts
// the handshake there, without another probe.
TEST(Negotiation, AStdioServerThatEndsOnTheProbeIsStartedAgainBeforeTheOldOneCloses) {
    auto s = script(failure(error::Error::Closed{"gone"}), TransportKind::Stdio);
    // The opener below runs twice and overwrites this value each time, so what remains is the
    // count at the second opening. A 0 there proves that the old transport was still held when the
    // new one was made, and -1 would mean that the opener never ran.
    int closed_when_reopened = -1;
    auto open = tests::opener(s);
    auto client = Client::connect(server(ProtocolEra::Auto), {},
                                  [&](const McpServer& record, core::Duration grace) {
                                      closed_when_reopened = s->closed;
                                      return open(record, grace);
                                  });
    ASSERT_TRUE(client) << client.error().display();
    EXPECT_EQ(closed_when_reopened, 0);
    EXPECT_EQ(s->opened, 2);
    // The one closed transport is the first. The second is still held by `client`, so the count
    // would be 2 if the client had dropped it too.
    EXPECT_EQ(s->closed, 1);
    ASSERT_EQ(s->sent.size(), 3u);
    EXPECT_EQ(s->sent[1].method, "initialize");
    // The handshake went to the transport of the second opening and not to the child that had
    // ended.
    EXPECT_EQ(s->sent[1].transport, 2);
}

// A modern connection over HTTP, whose server answers with `answer`.
struct Modern {
    std::shared_ptr<Script> script = std::make_shared<Script>();
    // A test may replace this at any time after the connection is made. The script looks it up at
    // each call, so the next request already gets the new answer.
    std::function<Answer(const transport::Call&)> answer = [](const transport::Call&) {
        return result(json::object());
    };
    std::shared_ptr<Client> client;

    explicit Modern(ProtocolEra era = ProtocolEra::Modern) {
        // The function holds `this`, so the object must stay where it was built: a copy's script
        // would still call the `answer` of the first object. The probe is answered before `answer`
        // is reached, so reconnections succeed whatever a test puts there, and a counter inside
        // `answer` counts requests without the probes.
        script->request = [this](const transport::Call& call) -> Answer {
            if (call.method == "server/discover")
                return result({{"supportedVersions", {"2026-07-28"}}});
            return answer(call);
        };
        // If negotiation fails, value() throws, so a test never goes on with an empty client.
        client = Client::connect(server(era), {}, tests::opener(script)).value();
    }

    // Connecting has already recorded the probe, so `sent` has an element even before the first
    // request of a test.
    const tests::Sent& last() { return script->sent.back(); }
};

TEST(Requests, AModernCallCarriesTheMetadataAndItsHeaders) {
    Modern modern;
    EXPECT_TRUE(modern.client->mirrors_headers());
    // An entry pairs the end of a header name with the argument that it mirrors. `Region` becomes
    // Mcp-Param-Region with the value eu-west-1, while `Missing` points at an argument that the
    // call doesn't have and so adds no header.
    std::vector<protocol::headers::ParamHeader> declared = {{"Region", {"region"}},
                                                            {"Missing", {"nothing"}}};
    auto answer = modern.client->call_tool(
        "deploy", {{"region", "eu-west-1"}, {"_meta", {{"mine", 1}}}}, declared);
    ASSERT_TRUE(answer) << answer.error().display();
    const auto& sent = modern.last();
    EXPECT_EQ(sent.method, "tools/call");
    // The protocol's metadata sits in the params beside `arguments`. A `_meta` inside the
    // arguments belongs to the tool and passes through untouched, unlike one that a caller puts in
    // the params of `request`, which is tested further down.
    EXPECT_EQ(sent.params["_meta"], protocol::modern_meta("2026-07-28"));
    EXPECT_EQ(sent.params["arguments"]["_meta"], json({{"mine", 1}})) << "arguments unchanged";
    EXPECT_EQ(sent.headers, (protocol::headers::Lines{{"MCP-Protocol-Version", "2026-07-28"},
                                                      {"Mcp-Method", "tools/call"},
                                                      {"Mcp-Name", "deploy"},
                                                      {"Mcp-Param-Region", "eu-west-1"}}));
    EXPECT_EQ(sent.timeout, (core::Duration{60, 0}));

    (void)modern.client->request("resources/list", {{"_meta", {{"caller", true}}}}, {});
    EXPECT_EQ(modern.last().params, json({{"_meta", protocol::modern_meta("2026-07-28")}}))
        << "a caller's _meta is replaced";
    EXPECT_THAT(modern.script->methods(), testing::Not(testing::Contains("initialize")));
}

TEST(Requests, ALegacyCallCarriesOnlyTheVersion) {
    auto s = script(rpc(-32601), TransportKind::Http, "2025-03-26");
    auto client = Client::connect(server(ProtocolEra::Auto), {}, tests::opener(s)).value();
    // The transport is HTTP, yet nothing is mirrored: that takes a modern version as well. The
    // declared `Region` header is therefore left out, and the params get no `_meta`.
    EXPECT_FALSE(client->mirrors_headers());
    (void)client->call_tool("deploy", {{"region", "eu"}},
                            std::vector<protocol::headers::ParamHeader>{{"Region", {"region"}}});
    const auto& sent = s->sent.back();
    EXPECT_EQ(sent.headers, (protocol::headers::Lines{{"MCP-Protocol-Version", "2025-03-26"}}));
    EXPECT_EQ(sent.params, json({{"arguments", {{"region", "eu"}}}, {"name", "deploy"}}));
}

TEST(Requests, InputRequiredRoundsCarryTheLatestState) {
    Modern modern;
    int rounds = 0;
    // Rounds 1 to 3 ask for another round with the states s1, s2 and s3, and the fourth completes.
    // The client sends the same call again without its caller noticing, and returns only the final
    // result.
    modern.answer = [&](const transport::Call&) {
        if (++rounds < 4)
            return result(
                {{"resultType", "input_required"}, {"requestState", "s" + std::to_string(rounds)}});
        return result({{"resultType", "complete"}, {"content", json::array()}});
    };
    auto answer = modern.client->call_tool("t", json::object(), {});
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ((*answer)["content"], json::array());
    // A request without a state is noted as null, which the first round must be. After it, each
    // request returns the state of the answer just before it, so an old state sent twice would
    // show here.
    std::vector<json> states;
    for (const auto& sent : modern.script->sent)
        if (sent.method == "tools/call")
            states.push_back(sent.params.value("requestState", json()));
    EXPECT_THAT(states, ElementsAre(json(), "s1", "s2", "s3"));
}

TEST(Requests, RoundsEndInTheirFailures) {
    struct Case {
        json answer;
        std::string error;
        int requests;
    };
    // A server that keeps asking is cut off after 8 requests. A request for client input fails at
    // once even though a state is present, and its message lists the methods in sorted order and
    // skips `c`, which has none. Without a state there is nothing to continue with, so that fails
    // after one request too, as does an unknown result type.
    const std::vector<Case> cases = {
        {{{"resultType", "input_required"}, {"requestState", "again"}},
         "`tools/call` did not complete after 8 rounds",
         8},
        {{{"resultType", "input_required"},
          {"requestState", "x"},
          {"inputRequests",
           {{"b", {{"method", "roots/list"}}},
            {"a", {{"method", "elicitation/create"}}},
            {"c", {{"params", 1}}}}}},
         "server requested client input (elicitation/create, roots/list), which is not supported",
         1},
        {{{"resultType", "input_required"}}, "server requested input without a request state", 1},
        {{{"resultType", "partial"}}, "server returned unsupported result type `partial`", 1},
    };
    for (const auto& c : cases) {
        Modern modern;
        modern.answer = [&](const transport::Call&) { return result(c.answer); };
        auto answer = modern.client->call_tool("t", json::object(), {});
        ASSERT_FALSE(answer);
        EXPECT_EQ(answer.error().display(), c.error);
        auto methods = modern.script->methods();
        // The probe is among the recorded methods too, so the count is taken over "tools/call"
        // alone.
        EXPECT_EQ(std::count(methods.begin(), methods.end(), "tools/call"), c.requests) << c.error;
    }
}

TEST(Requests, AnErrorReplyIsAnRpcFailure) {
    Modern modern;
    modern.answer = [](const transport::Call&) { return rpc(-32602); };
    auto answer = modern.client->read_resource("file:///caf\u00e9");
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "refused (code -32602)");
    // A header can't carry the accented letter as it stands, so the client sends the UTF-8 bytes
    // of the URI as base64 between markers. A call without declared parameter headers has Mcp-Name
    // as its last header.
    EXPECT_EQ(modern.last().headers.back(),
              (std::pair<std::string, std::string>{"Mcp-Name", "=?base64?ZmlsZTovLy9jYWbDqQ==?="}));
}

TEST(Pages, ToolListsFollowCursorsUntilTheyEndOrRepeat) {
    Modern modern;
    modern.answer = [](const transport::Call& call) {
        std::string cursor = call.params.value("cursor", "");
        if (cursor.empty()) return result({{"tools", {{{"name", "a"}}}}, {"nextCursor", "p2"}});
        // This page names itself as the next one. The client has followed p2 already, so it ends
        // the list there as a success, with `a` and `b` once each, instead of asking for ever.
        if (cursor == "p2") return result({{"tools", {{{"name", "b"}}}}, {"nextCursor", "p2"}});
        return result({{"tools", json::array()}});
    };
    auto tools = modern.client->list_tools();
    ASSERT_TRUE(tools) << tools.error().display();
    EXPECT_EQ(json(*tools), json::parse(R"([{"name":"a"},{"name":"b"}])"));
}

TEST(Pages, AHundredPagesAreTheMost) {
    for (int pages : {100, 101}) {
        Modern modern;
        modern.answer = [pages](const transport::Call& call) {
            // The first request has no cursor and counts as page 1. From then on the cursor is the
            // page number, and the last page leaves it out, so the list ends after exactly `pages`
            // answers.
            int page = std::stoi(call.params.value("cursor", "1"));
            json answer = {{"tools", {{{"name", std::to_string(page)}}}}};
            if (page < pages) answer["nextCursor"] = std::to_string(page + 1);
            return result(answer);
        };
        auto tools = modern.client->list_tools();
        if (pages == 100) {
            ASSERT_TRUE(tools) << tools.error().display();
            EXPECT_EQ(tools->size(), 100u);
        } else {
            // Page 100 still names a next page here. The client reports an error and doesn't
            // return the first 100 tools as if they were the full list.
            ASSERT_FALSE(tools);
            EXPECT_EQ(tools.error().display(), "`tools/list` returned more than 100 pages");
        }
    }
}

TEST(Pages, AServerWithoutToolsHasNoneAndAListNeedsItsArray) {
    Modern modern;
    int page = 0;
    modern.answer = [&](const transport::Call&) {
        // The first page succeeds with tool `a` and the second is refused with -32601, which the
        // client reads as a server without tools. The call is a success with an empty list, not an
        // error and not a list of one.
        if (++page == 1) return result({{"tools", {{{"name", "a"}}}}, {"nextCursor", "2"}});
        return rpc(-32601);
    };
    auto tools = modern.client->list_tools();
    ASSERT_TRUE(tools);
    EXPECT_TRUE(tools->empty()) << "earlier pages are dropped";

    // The member is there but is a string, so the check is on its type and not just its presence.
    modern.answer = [](const transport::Call&) { return result({{"resources", "x"}}); };
    auto listed = modern.client->list_page("resources/list", "resources", "c");
    ASSERT_FALSE(listed);
    EXPECT_EQ(listed.error().display(), "`resources/list` result has no `resources` array");
    EXPECT_EQ(modern.last().params["cursor"], "c");
}

TEST(Reconnection, AClosedTransportIsReplacedBeforeTheRequest) {
    Modern modern;
    {
        std::lock_guard lock(modern.script->mutex);
        // The transport is marked as ended while no request is running. The client has to notice
        // this before it sends, which is why "tools/list" shows up once below and not twice.
        modern.script->closed_flag = true;
    }
    ASSERT_TRUE(modern.client->request("tools/list", json::object(), {}));
    EXPECT_EQ(modern.script->opened, 2);
    EXPECT_EQ(modern.script->closed, 1);
    EXPECT_THAT(modern.script->methods(),
                ElementsAre("server/discover", "server/discover", "tools/list"));
}

TEST(Reconnection, AnExpiredSessionGetsOneNewConnectionAndOneResend) {
    for (int expiries : {1, 2}) {
        Modern modern;
        int seen = 0;
        modern.answer = [&](const transport::Call&) -> Answer {
            // The counter sees requests but no probes, so with 1 expiry the resend succeeds and
            // with 2 the resend expires as well.
            if (++seen <= expiries) return failure(error::Error::SessionExpired{});
            return result({{"ok", true}});
        };
        auto answer = modern.client->request("tools/list", json::object(), {});
        if (expiries == 1) {
            ASSERT_TRUE(answer) << answer.error().display();
        } else {
            ASSERT_FALSE(answer);
            EXPECT_EQ(answer.error().display(), "server session expired");
        }
        // Both runs open two transports and make the same four calls. The second expiry is
        // returned to the caller and leads to no third connection, which bounds the work for a
        // server that expires every session.
        EXPECT_EQ(modern.script->opened, 2);
        EXPECT_THAT(modern.script->methods(),
                    ElementsAre("server/discover", "tools/list", "server/discover", "tools/list"));
    }
}

TEST(Reconnection, AModernUnsupportedVersionReconnectsAndAFailedReconnectKeepsTheOld) {
    Modern modern;
    // This replaces the script's whole function, not `answer`, because the probe has to fail now
    // as well. The request gets -32022, the client reconnects, and the new probe is refused with
    // 401.
    modern.script->request = [](const transport::Call& call) -> Answer {
        if (call.method == "server/discover") return failure(error::Error::Status{401, ""});
        return rpc(-32022);
    };
    auto answer = modern.client->request("tools/list", json::object(), {});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "server responded with HTTP 401")
        << "the reconnection's failure is returned";
    // The client still holds its first connection after the failed attempt, so it can report a
    // version and be used again.
    EXPECT_EQ(modern.client->protocol_version(), "2026-07-28");
    EXPECT_EQ(modern.script->closed, 1) << "only the new transport was dropped";
}

}  // namespace
}  // namespace mcp::client
