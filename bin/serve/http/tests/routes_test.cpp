// The HTTP API on a real server at 127.0.0.1, over raw connections, in front of a recording
// transport.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "bin/serve/http/server.hpp"
#include "bin/serve/http/tests/recording_transport.hpp"
#include "platform/tcp.hpp"

namespace {

using namespace std::chrono_literals;
using namespace korvel::serve::http::testing;

// Answers every operation at once and keeps what it was asked.
class Recorder : public RecordingTransport {
  public:
    // The `page` value picks the outcome: `garbage` fails with a message that holds a local path,
    // so a test can prove the path stays out of the answer; `damaged` yields unreadable rows, one
    // with an id and one without; anything else gives an empty page.
    TransportResult<core::store::Page<core::store::SessionInfo>> list_sessions(
        const core::store::SessionQuery& query) override {
        // Noted before the branches, so a call that fails is recorded too. Only the limit is kept,
        // which shows both a parsed value and the default of 20.
        note(fmt::format("list {}", query.limit));
        if (query.page == "garbage")
            return std::unexpected(TransportError{
                TransportError::Kind::Internal,
                "/home/someone/.local/share/korvel/korvel.db: invalid page token `garbage`"});
        if (query.page == "damaged")
            return core::store::Page<core::store::SessionInfo>{
                {}, std::nullopt, {{"ab12", "ab12", "invalid created_at"}, {{}, "row 7", "x"}}};
        return core::store::Page<core::store::SessionInfo>{};
    }
    TransportResult<core::store::SessionInfo> create_session(
        const transport::session::CreateSession& request) override {
        // The size stands in for the prompt, which keeps the record short when a test sends a
        // prompt of nearly 64 MiB.
        note(fmt::format("create {}", request.prompt.size()));
        // The id holds a space and a slash on purpose: the Location header must escape both, while
        // the JSON body must show them unchanged.
        return core::store::SessionInfo{"a b/c", core::Time{}, std::nullopt, std::nullopt};
    }
    TransportResult<std::pair<core::session::Session, core::client::State>> get_session(
        const std::string& id) override {
        // The id is noted as the transport receives it, after the server has decoded the path, so
        // `%61bc` shows up here as `abc`.
        note("get " + id);
        return std::unexpected(
            TransportError{TransportError::Kind::NotFound, fmt::format("no session `{}`", id)});
    }
    TransportResult<void> update_session(
        const transport::session::UpdateSession& request) override {
        note("update " + request.id);
        return {};
    }
    TransportResult<void> remove_session(const std::string& id) override {
        note("remove " + id);
        return std::unexpected(TransportError{TransportError::Kind::Conflict, "busy"});
    }
    // Replays four updates of which the first two are equal. The stream should therefore hold
    // three frames: the state, the changed state and the removal.
    TransportResult<Watch> watch_session(const std::string& id, std::size_t from) override {
        note(fmt::format("watch {} {}", id, from));
        core::client::State state;
        state.mode = "Chat";
        auto other = state;
        other.prompt = "typing";
        std::vector<Update> updates;
        updates.emplace_back(Update::State{state});
        updates.emplace_back(Update::State{state});
        updates.emplace_back(Update::State{other});
        updates.emplace_back(Update::Removed{});
        return replay(std::move(updates));
    }
    TransportResult<bool> send_input(const transport::input::SendInput& request) override {
        note("input " + request.session);
        return true;
    }
};

// One parsed answer. A default-constructed value, with status 0, is what `send` returns when it
// cannot connect or finds no end of the head.
struct Answer {
    int status = 0;
    std::multimap<std::string, std::string> headers;  // names in lower case
    std::string body;

    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? "<none>" : found->second;
    }
};

// Runs a server on its own thread for each test. A test that needs other options calls `stop()`
// and then `start(options)`; the recorder lives through that, but the port may change.
class Routes : public ::testing::Test {
  protected:
    // Port 0 lets the system pick a free port, so `host_` can only be built after the bind.
    // `stop()` must come before a second call, because assigning to a thread that is still
    // joinable ends the program.
    void start(korvel::serve::http::Options options = {}) {
        auto bound =
            korvel::serve::http::Server::bind("127.0.0.1:0", recorder_, std::move(options));
        ASSERT_TRUE(bound) << bound.error();
        // The server has to be in its final place before the thread starts, since the thread
        // reaches it through `server_`.
        server_.emplace(std::move(*bound));
        thread_ = std::thread([this] { server_->run(); });
        auto deadline = std::chrono::steady_clock::now() + 10s;
        // Waits until `run()` has taken hold, for at most 10 s.
        while (!server_->is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
        host_ = fmt::format("127.0.0.1:{}", server_->port());
    }
    void SetUp() override { start(); }
    void TearDown() override { stop(); }
    // The order matters: `stop()` makes `run()` return, the join waits for that, and only then may
    // the server be destroyed. With no server it does nothing, so `TearDown` also works after a
    // failed bind.
    void stop() {
        if (!server_) return;
        server_->stop();
        thread_.join();
        server_.reset();
    }

    // Sends the request as written (head lines without their CRLF) and reads the answer until
    // the server closes the connection.
    Answer send(const std::string& method, const std::string& target,
                std::vector<std::string> head = {}, const std::string& body = {},
                const std::string& raw_body = {}) {
        // Each call uses a fresh connection, so no state carries over from one request to the
        // next.
        auto connection = platform::tcp::Connection::connect_loopback(server_->port());
        EXPECT_TRUE(connection);
        if (!connection) return {};
        std::string request = fmt::format("{} {} HTTP/1.1\r\n", method, target);
        bool named = false;
        for (const auto& line : head) {
            // Header names ignore case, so `hOsT:` also counts as the test's own Host line and
            // keeps the default one from being added. A line shorter than five characters is
            // simply compared whole.
            auto name = line.substr(0, 5);
            std::ranges::transform(name, name.begin(), [](char c) { return std::tolower(c); });
            named = named || name == "host:";
            request += line + "\r\n";
        }
        if (!named) request += "Host: " + host_ + "\r\n";
        // Only `body` gets a length. `raw_body` goes out as it is, for tests that frame it
        // themselves with chunks, and with neither the request declares no body at all.
        if (!body.empty()) request += fmt::format("Content-Length: {}\r\n", body.size());
        // Without `Connection: close` the server could keep the connection for another request,
        // and the loop below would wait for its end.
        request += "Connection: close\r\n\r\n";
        EXPECT_TRUE(connection->write(request));
        EXPECT_TRUE(connection->write(body));
        EXPECT_TRUE(connection->write(raw_body));
        std::string raw;
        std::vector<char> buffer(1 << 16);
        for (;;) {
            auto n = connection->read(buffer, 30s);
            // A failed read ends the loop just as a close does; what arrived before it is still
            // parsed.
            if (!n || *n == 0) break;
            raw.append(buffer.data(), *n);
        }
        Answer answer;
        auto end = raw.find("\r\n\r\n");
        EXPECT_NE(end, std::string::npos) << raw;
        if (end == std::string::npos) return answer;
        answer.body = raw.substr(end + 4);
        std::string head_text = raw.substr(0, end);
        // `HTTP/1.1 ` takes nine characters, so in `HTTP/1.1 404 Not Found` the three from index 9
        // are `404`.
        answer.status = std::stoi(head_text.substr(9, 3));
        // Each round starts at the CRLF before a header line, which skips the status line. For the
        // last line `next` is npos: `substr` then takes the rest of the text, and `start = next`
        // ends the loop.
        for (std::size_t start = head_text.find("\r\n"); start != std::string::npos;) {
            start += 2;
            auto next = head_text.find("\r\n", start);
            auto line = head_text.substr(start, next - start);
            auto colon = line.find(": ");
            std::string name = line.substr(0, colon);
            for (char& c : name)
                c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            answer.headers.emplace(name, line.substr(colon + 2));
            start = next;
        }
        return answer;
    }

    // Shared with the server. The tests rely on `calls()` handing over only what was noted since
    // it was last asked, so each check also clears the way for the next.
    std::shared_ptr<Recorder> recorder_ = std::make_shared<Recorder>();
    // Optional because the server exists only between `start()` and `stop()`.
    std::optional<korvel::serve::http::Server> server_;
    std::thread thread_;
    std::string host_;
};

TEST_F(Routes, PathsReachTheirRouteOrSayWhyNot) {
    // `calls` lists what must have reached the transport; an empty list means the server answered
    // by itself.
    struct Case {
        std::string method, target;
        int status;
        std::string body;
        std::vector<std::string> calls;
    };
    const std::string missing = R"({"error":"not_found","message":"no session `abc`"})";
    // The cases cover how a path is cleaned before it is matched: extra slashes and dot segments
    // vanish, and `%61` becomes `a`. An escaped slash does not split a segment, so `a%2Fb` is the
    // single id `a/b`. A known path with a wrong method gives 405, an unknown path 404.
    const std::vector<Case> cases = {
        {"GET", "/sessions", 200, R"({"items":[],"next":null})", {"list 20"}},
        {"GET", "/sessions/", 200, R"({"items":[],"next":null})", {"list 20"}},
        {"GET", "//sessions?limit=3", 200, R"({"items":[],"next":null})", {"list 3"}},
        // Rows that cannot be read are named, as the command line names them.
        {"GET",
         "/sessions?page=damaged",
         200,
         R"({"items":[],"next":null,"unreadable":[{"id":"ab12","name":"ab12","reason":)"
         R"("invalid created_at"},{"id":null,"name":"row 7","reason":"x"}]})",
         {"list 20"}},
        {"GET", "/sessions/%61bc", 404, missing, {"get abc"}},
        {"GET", "/x/../sessions/abc", 404, missing, {"get abc"}},
        {"GET",
         "/sessions/a%2Fb",
         404,
         R"({"error":"not_found","message":"no session `a/b`"})",
         {"get a/b"}},
        {"GET", "/", 404, R"({"error":"not_found","message":"no route `/`"})", {}},
        // A failure inside the server says so, without what only the server's machine knows.
        {"GET",
         "/sessions?page=garbage",
         500,
         R"({"error":"internal","message":"the server failed; its error output says why"})",
         {"list 20"}},
        {"GET",
         "/sessions/abc/foo?x=1",
         404,
         R"({"error":"not_found","message":"no route `/sessions/abc/foo`"})",
         {}},
        {"GET",
         "/api/sessions",
         404,
         R"({"error":"not_found","message":"no route `/api/sessions`"})",
         {}},
        {"HEAD",
         "/sessions",
         405,
         R"({"error":"invalid","message":"HEAD is not allowed here"})",
         {}},
        {"POST",
         "/sessions/abc",
         405,
         R"({"error":"invalid","message":"POST is not allowed here"})",
         {}},
        {"DELETE",
         "/sessions",
         405,
         R"({"error":"invalid","message":"DELETE is not allowed here"})",
         {}},
        {"PUT",
         "/sessions/abc/events",
         405,
         R"({"error":"invalid","message":"PUT is not allowed here"})",
         {}},
        {"TRACE",
         "/sessions",
         405,
         R"({"error":"invalid","message":"TRACE is not allowed here"})",
         {}},
        {"DELETE",
         "/sessions/abc",
         409,
         R"({"error":"conflict","message":"busy"})",
         {"remove abc"}},
        {"GET",
         "/sessions?order=up",
         400,
         R"({"error":"invalid","message":"`order` must be `newest_first` or `oldest_first`, not `up`"})",
         {}},
        {"GET",
         "/sessions?directory=/d%00/e",
         400,
         R"({"error":"invalid","message":"directory `/d\\u{0}/e` contains a NUL byte"})",
         {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.method + " " + c.target);
        auto answer = send(c.method, c.target);
        EXPECT_EQ(answer.status, c.status);
        // An answer to HEAD has no body, so the text in its case is not compared.
        if (c.method != "HEAD") {
            EXPECT_EQ(answer.body, c.body);
        }
        EXPECT_EQ(recorder_->calls(), c.calls);
        // These requests carry no Origin header, so no answer may grant one access.
        EXPECT_EQ(answer.header("access-control-allow-origin"), "<none>");
    }
}

TEST_F(Routes, TheGuardRefusesForeignHostsAndOriginsBeforeAnythingElse) {
    // This Host line replaces the one `send` would add. The path is valid, so the 403 can only
    // come from the host.
    auto foreign = send("GET", "/sessions", {"Host: evil.example:80"});
    EXPECT_EQ(foreign.status, 403);
    EXPECT_EQ(foreign.body,
              R"({"error":"forbidden","message":"the host `evil.example:80` is not served"})");
    // OPTIONS would be answered with 204 for an allowed origin; a foreign one gets 403 and no
    // header that would let a browser page read the answer.
    auto origin = send("OPTIONS", "/sessions", {"Origin: http://evil.example"});
    EXPECT_EQ(origin.status, 403);
    EXPECT_EQ(origin.header("access-control-allow-origin"), "<none>");
    EXPECT_EQ(origin.header("content-type"), "application/json");
    // Covers both refusals above: neither reached the transport.
    EXPECT_EQ(recorder_->calls(), std::vector<std::string>{});

    // `localhost` in capitals is accepted as well as the address, with the header name in mixed
    // case.
    auto mixed = send("GET", "/sessions", {"hOsT: LOCALHOST:" + std::to_string(server_->port())});
    EXPECT_EQ(mixed.status, 200);
}

TEST_F(Routes, CrossOriginAnswersNameTheOriginAndThePreflightComesBeforeThePath) {
    std::string origin = "Origin: http://localhost:" + std::to_string(server_->port());
    // The path has no route, so 204 shows that a preflight is answered before the path is looked
    // up.
    auto preflight = send("OPTIONS", "/no/such/path", {origin});
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.body, "");
    EXPECT_EQ(preflight.header("access-control-allow-methods"),
              "GET, POST, PATCH, DELETE, OPTIONS");
    EXPECT_EQ(preflight.header("access-control-allow-headers"), "Content-Type, Last-Event-ID");
    EXPECT_EQ(preflight.header("access-control-max-age"), "600");
    // `Origin: ` is eight characters long, so the rest is the bare origin, which the answer must
    // repeat exactly rather than use `*`.
    EXPECT_EQ(preflight.header("access-control-allow-origin"), origin.substr(8));
    EXPECT_EQ(preflight.header("access-control-expose-headers"), "Location");
    EXPECT_EQ(preflight.header("vary"), "Origin");

    // Errors need the header too, or a browser would hide the 404 and its message from the page.
    auto missing = send("GET", "/nowhere", {origin});
    EXPECT_EQ(missing.status, 404);
    EXPECT_EQ(missing.header("access-control-allow-origin"), origin.substr(8));
}

TEST_F(Routes, AWatchStartsAfterTheLastSeenEventAndWritesFrames) {
    struct Case {
        std::vector<std::string> head;
        std::string target;
        std::string outcome;  // the call, or the refusal
    };
    // A format pattern whose placeholder is filled per case. It is not a compile-time constant, so
    // each use goes through `fmt::runtime`.
    const std::string not_index = "`Last-Event-ID` must be an event index, not `{}`";
    // The header names the last event seen, so the watch starts one later: 5 gives 6, even against
    // `from=0`. With a valid header the query is not checked, so `frm=1` passes there but is
    // refused alone. Blanks around the number and a plus sign are allowed. 18446744073709551615 is
    // the largest 64-bit value; adding one would wrap to 0, so it is refused.
    const std::vector<Case> cases = {
        {{"Last-Event-ID: 5"}, "/sessions/s/events?from=0", "watch s 6"},
        {{"Last-Event-ID:  7  "}, "/sessions/s/events", "watch s 8"},
        {{"Last-Event-ID: +3"}, "/sessions/s/events?frm=1", "watch s 4"},
        {{}, "/sessions/s/events?from=2", "watch s 2"},
        {{}, "/sessions/s/events", "watch s 0"},
        {{"Last-Event-ID: -1"}, "/sessions/s/events", fmt::format(fmt::runtime(not_index), "-1")},
        {{"Last-Event-ID: abc"}, "/sessions/s/events", fmt::format(fmt::runtime(not_index), "abc")},
        // An empty value is a value, not a missing header.
        {{"Last-Event-ID: \t"}, "/sessions/s/events", fmt::format(fmt::runtime(not_index), "")},
        {{"Last-Event-ID:"}, "/sessions/s/events?from=2", fmt::format(fmt::runtime(not_index), "")},
        {{"Last-Event-ID: 18446744073709551615"},
         "/sessions/s/events",
         "`Last-Event-ID` is too large"},
        {{}, "/sessions/s/events?frm=1", "unknown query parameter `frm`"},
    };
    // Three frames for the four updates of `watch_session`, because the repeated state is not
    // written again. Each frame ends with an empty line, as event streams require.
    const std::string frames =
        "event: state\ndata: "
        R"({"activity":null,"attachments":[],"mode":"Chat","model":null,"prompt":"","queue":[],"variant":null})"
        "\n\nevent: state\ndata: "
        R"({"activity":null,"attachments":[],"mode":"Chat","model":null,"prompt":"typing","queue":[],"variant":null})"
        "\n\nevent: removed\ndata: {}\n\n";
    for (const auto& c : cases) {
        SCOPED_TRACE(c.target + " " + ::testing::PrintToString(c.head));
        auto answer = send("GET", c.target, c.head);
        auto calls = recorder_->calls();
        // The prefix tells a recorded call from a refusal's message, so one field serves both
        // kinds of case.
        if (c.outcome.starts_with("watch ")) {
            EXPECT_EQ(calls, std::vector<std::string>{c.outcome});
            EXPECT_EQ(answer.status, 200);
            EXPECT_EQ(answer.header("content-type"), "text/event-stream");
            EXPECT_EQ(answer.header("cache-control"), "no-cache");
            EXPECT_EQ(answer.body, frames);
        } else {
            EXPECT_EQ(calls, std::vector<std::string>{});
            EXPECT_EQ(answer.status, 400);
            // Comparing with `dump()` works because nlohmann's default object sorts its keys,
            // which puts `error` before `message`.
            EXPECT_EQ(answer.body,
                      nlohmann::json({{"error", "invalid"}, {"message", c.outcome}}).dump());
        }
    }
}

TEST_F(Routes, BodiesAreReadUpTo64MiBThenTheirDocuments) {
    auto created =
        send("POST", "/sessions", {"Content-Type: application/json"}, R"({"prompt":"hi"})");
    EXPECT_EQ(created.status, 201);
    EXPECT_EQ(created.header("location"), "/sessions/a%20b%2Fc");
    EXPECT_EQ(created.body, R"({"created_at":0,"directory":null,"id":"a b/c","title":null})");
    EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"create 2"});

    std::string exact = R"({"prompt":")";
    // Fills the body to exactly 64 MiB, 67108864 bytes: 11 for the opening, 2 for the closing
    // quote and brace, and 67108851 letters between them.
    exact += std::string((64u << 20) - exact.size() - 2, 'a') + "\"}";
    EXPECT_EQ(send("POST", "/sessions", {}, exact).status, 201);
    // The 13 bytes of JSON around the prompt are taken off, so the transport must have seen all
    // 67108851 letters.
    EXPECT_EQ(recorder_->calls(),
              std::vector<std::string>{fmt::format("create {}", exact.size() - 13)});
    const std::string too_large =
        R"({"error":"invalid","message":"the body is larger than 64 MiB"})";
    // A trailing space keeps the JSON valid, so the one byte over the limit is the only reason to
    // refuse it.
    auto over = send("POST", "/sessions", {}, exact + " ");
    EXPECT_EQ(over.status, 413);
    EXPECT_EQ(over.body, too_large);
    EXPECT_EQ(recorder_->calls(), std::vector<std::string>{});

    // A declared length past the limit is refused before any of the body arrives.
    auto started = std::chrono::steady_clock::now();
    // No body follows this header, so a server that waited for the declared bytes would stall and
    // miss the 3 s bound below.
    auto declared = send("POST", "/sessions", {"Content-Length: 1000000000"});
    EXPECT_EQ(declared.status, 413);
    EXPECT_EQ(declared.body, too_large);
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    // A chunked body is counted as it arrives.
    std::string chunk(1 << 20, 'a');
    std::string chunked;
    // 65 chunks of 1 MiB: the first 64 reach the limit and the last one passes it. Chunk sizes are
    // written in hexadecimal, here `100000`.
    for (int i = 0; i < 65; ++i)
        chunked += fmt::format("{:x}\r\n{}\r\n", chunk.size(), chunk);
    chunked += "0\r\n\r\n";
    // Passed as `raw_body`, so no Content-Length is sent beside Transfer-Encoding.
    auto counted = send("POST", "/sessions", {"Transfer-Encoding: chunked"}, {}, chunked);
    EXPECT_EQ(counted.status, 413);
    EXPECT_EQ(counted.body, too_large);
    // The chunks of 5 and 10 (`a`) bytes split the key `prompt`, so the document parses only if
    // they are joined first.
    auto small = send("POST", "/sessions", {"Transfer-Encoding: chunked"}, {},
                      "5\r\n{\"pro\r\na\r\nmpt\":\"hi\"}\r\n0\r\n\r\n");
    EXPECT_EQ(small.status, 201);
    // Only the small body got through; the declared and the counted one were refused before the
    // transport.
    EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"create 2"});

    // Without a length or a chunked body, the body is empty.
    for (std::string method : {"POST", "PATCH"}) {
        auto bare = send(method, method == "POST" ? "/sessions" : "/sessions/s");
        EXPECT_EQ(bare.status, 400);
        auto empty = nlohmann::json::parse(bare.body)["message"].get<std::string>();
        EXPECT_TRUE(empty.starts_with("invalid body: EOF while parsing a value")) << empty;
    }

    // The text breaks off after 11 characters, the trailing space included, hence column 11 in the
    // message.
    auto broken = send("POST", "/sessions", {}, R"({"prompt": )");
    EXPECT_EQ(broken.status, 400);
    auto message = nlohmann::json::parse(broken.body)["message"].get<std::string>();
    EXPECT_TRUE(message.starts_with("invalid body: ")) << message;
    EXPECT_TRUE(message.ends_with(" at line 1 column 11")) << message;

    // A path that the system would see cut at a NUL byte is refused before any session is made.
    for (auto [method, target, body] :
         {std::tuple{"POST", "/sessions", R"({"prompt":"hi","workspace":"/w\u0000x"})"},
          std::tuple{"PATCH", "/sessions/s", R"({"workspace":"/w\u0000x"})"}}) {
        auto refused = send(method, target, {}, body);
        EXPECT_EQ(refused.status, 400) << body;
        EXPECT_EQ(refused.body,
                  R"({"error":"invalid","message":"workspace `/w\\u{0}x` contains a NUL byte"})");
        EXPECT_EQ(recorder_->calls(), std::vector<std::string>{});
    }

    // A null title asks for its removal and is refused, while a string is accepted below.
    auto title = send("PATCH", "/sessions/s", {}, R"({"title": null})");
    EXPECT_EQ(title.status, 400);
    EXPECT_EQ(title.body, R"({"error":"invalid","message":"`title` cannot be removed"})");
    EXPECT_EQ(send("PATCH", "/sessions/s", {}, R"({"title":"New"})").status, 204);
    auto input = send("POST", "/sessions/s/inputs", {}, R"({"type":"prompt","text":"more"})");
    // 202 and `queued` say that the input was taken, not that it has been worked on.
    EXPECT_EQ(input.status, 202);
    EXPECT_EQ(input.body, R"({"status":"queued"})");
    // The refused null title is missing here, so it was stopped before the transport.
    EXPECT_EQ(recorder_->calls(), (std::vector<std::string>{"update s", "input s"}));
}

TEST_F(Routes, ABearerTokenGuardsEveryRequestButThePreflight) {
    stop();
    // The second option is the token; the first keeps its defaults.
    start({{}, "s3cret"});
    // The port is read after the restart. The origin is an allowed one, so the 401 is due to the
    // missing token alone.
    auto bare =
        send("GET", "/sessions", {"Origin: http://127.0.0.1:" + std::to_string(server_->port())});
    EXPECT_EQ(bare.status, 401);
    EXPECT_EQ(bare.header("www-authenticate"), "Bearer");
    // The refusal still takes part in the cross-origin rules, so caches must keep answers for
    // different origins apart.
    EXPECT_EQ(bare.header("vary"), "Origin");
    EXPECT_EQ(bare.body,
              R"({"error":"unauthorized","message":"this server needs its bearer token"})");
    EXPECT_EQ(send("GET", "/sessions", {"Authorization: Bearer wrong"}).status, 401);
    EXPECT_EQ(send("POST", "/sessions", {}, R"({"prompt":"hi"})").status, 401);
    // None of the three requests, whether the token was missing or wrong, reached the transport.
    EXPECT_EQ(recorder_->calls(), std::vector<std::string>{});

    EXPECT_EQ(send("GET", "/sessions", {"Authorization: Bearer s3cret"}).status, 200);
    // Browsers send no credentials with a preflight, so demanding the token here would block every
    // page. Its answer lists Authorization as an allowed header, which a server without a token
    // leaves out.
    auto preflight = send("OPTIONS", "/sessions");
    EXPECT_EQ(preflight.status, 204);
    EXPECT_EQ(preflight.header("access-control-allow-headers"),
              "Content-Type, Last-Event-ID, Authorization");
}

// A connection to the server with the head of a request, as written.
platform::tcp::Connection open_with(std::uint16_t port, const std::string& bytes) {
    auto connection = platform::tcp::Connection::connect_loopback(port);
    EXPECT_TRUE(connection);
    // With no bytes the connection stays silent, which the server sees as idle.
    if (!bytes.empty()) {
        EXPECT_TRUE(connection->write(bytes));
    }
    return std::move(*connection);
}

// What the server writes until it closes the connection, within `patience`; nullopt when it
// keeps it open that long.
std::optional<std::string> until_closed(platform::tcp::Connection& connection,
                                        std::chrono::milliseconds patience) {
    std::string raw;
    std::vector<char> buffer(1 << 16);
    auto deadline = std::chrono::steady_clock::now() + patience;
    for (;;) {
        // The time left is worked out anew in each round, so a server that writes a little at a
        // time cannot stretch `patience`.
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return std::nullopt;
        auto n = connection.read(buffer, left);
        // Only a timeout means the connection is still open. Any other error, such as a reset,
        // counts as closed and returns what was read so far.
        if (!n)
            return n.error() == std::errc::timed_out ? std::nullopt
                                                     : std::optional<std::string>(raw);
        if (*n == 0) return raw;
        raw.append(buffer.data(), *n);
    }
}

TEST_F(Routes, AHeadPastItsSizeOrItsTimeIsRefusedBeforeMoreIsRead) {
    stop();
    korvel::serve::http::Options options;
    // Short enough for the slow client below to run into it within the test.
    options.limits.head_time = 1s;
    start(std::move(options));

    // 60 lines of about 1012 bytes make some 60700, just under the 65536 allowed.
    std::vector<std::string> near;
    for (int i = 0; i < 60; ++i)
        near.push_back(fmt::format("X-Pad-{}: {}", i, std::string(1000, 'a')));
    EXPECT_EQ(send("GET", "/sessions", near).status, 200);

    // 200 such lines come to over 200000 bytes, far past the limit.
    std::vector<std::string> far;
    for (int i = 0; i < 200; ++i)
        far.push_back(fmt::format("X-Pad-{}: {}", i, std::string(1000, 'a')));
    auto refused = send("GET", "/sessions", far);
    EXPECT_EQ(refused.status, 431);
    EXPECT_EQ(refused.body,
              R"({"error":"invalid","message":"the request's headers are larger than 64 KiB"})");
    // One entry for two requests: the large head was refused before its route ran.
    EXPECT_EQ(recorder_->calls(), std::vector<std::string>{"list 20"});

    // A client that sends a line now and then gets the whole head's time, not a line's.
    auto slow = open_with(server_->port(), "GET /sessions HTTP/1.1\r\n");
    auto started = std::chrono::steady_clock::now();
    std::optional<std::string> ended;
    // Each round sends a line and then listens for 300 ms. A limit per line would never strike,
    // and the loop would run its full 6 s; a limit of 1 s for the whole head ends it after a few
    // rounds.
    for (int i = 0; i < 20 && !ended; ++i) {
        (void)slow.write(fmt::format("X-Line-{}: b\r\n", i));
        ended = until_closed(slow, 300ms);
    }
    ASSERT_TRUE(ended) << "the slow head was still read after 6 s";
    // Leaves room for a busy machine, yet stays well below the 6 s of a loop that was never cut
    // short.
    EXPECT_LT(std::chrono::steady_clock::now() - started, 3s);
    EXPECT_TRUE(ended->starts_with("HTTP/1.1 408 ")) << *ended;
    EXPECT_EQ(recorder_->calls(), std::vector<std::string>{});
}

TEST_F(Routes, IdleConnectionsMakeWayAndTheirNumberIsBounded) {
    stop();
    korvel::serve::http::Options options;
    options.limits.connections = 4;
    // Long enough that a connection closed during the test was pushed out, not timed out.
    options.limits.idle = 60s;
    start(std::move(options));

    // Idle connections give way to new ones, the longest idle first.
    std::vector<platform::tcp::Connection> idle;
    for (int i = 0; i < 4; ++i) {
        idle.push_back(open_with(server_->port(), ""));
        // Spaces the connections out, so that the first is clearly the longest idle.
        std::this_thread::sleep_for(20ms);
    }
    // This is the fifth connection where four are allowed, so it can be served only if an idle one
    // is closed.
    EXPECT_EQ(send("GET", "/sessions").status, 200);
    auto oldest = until_closed(idle.front(), 5s);
    ASSERT_TRUE(oldest);
    // The connection that gave way gets no answer, since it never asked for anything.
    EXPECT_EQ(*oldest, "");
    idle.clear();

    // When every connection is busy with a request, another is refused.
    std::vector<platform::tcp::Connection> busy;
    // The empty line that ends a head is missing, so each request stays unfinished and keeps its
    // connection busy.
    for (int i = 0; i < 4; ++i)
        busy.push_back(open_with(server_->port(), "GET /sessions HTTP/1.1\r\n"));
    // Gives the server time to read the partial heads. Until then the connections could still pass
    // for idle and be closed in favour of the new one.
    std::this_thread::sleep_for(200ms);
    auto refused = send("GET", "/sessions");
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(
        refused.body,
        R"({"error":"unavailable","message":"the server holds as many connections as it can; )"
        R"(try again after the seconds that Retry-After gives"})");
    EXPECT_EQ(refused.header("retry-after"), "1");
    busy.clear();
}

TEST_F(Routes, AConnectionWaitsForARequestOnlySoLong) {
    stop();
    korvel::serve::http::Options options;
    options.limits.idle = 300ms;
    start(std::move(options));
    auto silent = open_with(server_->port(), "");
    auto closed = until_closed(silent, 3s);
    ASSERT_TRUE(closed) << "a silent connection was kept for 3 s";
    // Nothing was asked, so the close comes without an error answer.
    EXPECT_EQ(*closed, "");

    // After an answer, the connection is kept for the next request as long, then closed.
    auto kept = open_with(server_->port(),
                          fmt::format("GET /sessions HTTP/1.1\r\nHost: {}\r\n\r\n", host_));
    // The request does not ask to close, so the end of the connection comes from the idle limit.
    // `until_closed` returns everything written up to then.
    auto answered = until_closed(kept, 3s);
    ASSERT_TRUE(answered) << "an answered connection was kept for 3 s";
    EXPECT_TRUE(answered->starts_with("HTTP/1.1 200 ")) << *answered;
    // The body is the last thing sent: no timeout message may follow the answer when the server
    // gives up waiting.
    EXPECT_TRUE(answered->ends_with(R"({"items":[],"next":null})")) << *answered;
}

TEST(Server, AnAddressInUseCannotBeListenedOn) {
    // Neither server is run here: binding alone takes the port, and a conflict must show at once
    // as an error.
    auto first = korvel::serve::http::Server::bind("127.0.0.1:0", std::make_shared<Recorder>(), {});
    ASSERT_TRUE(first);
    auto second = korvel::serve::http::Server::bind(fmt::format("127.0.0.1:{}", first->port()),
                                                    std::make_shared<Recorder>(), {});
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), "cannot listen: Address already in use");
    // The address gives the port the system chose, not the 0 that was asked for.
    EXPECT_EQ(first->address(), fmt::format("127.0.0.1:{}", first->port()));
    EXPECT_TRUE(first->is_loopback());
    // Names under `.invalid` are reserved and never resolve, so this fails on any network. Only
    // the prefix is checked because the rest depends on the system.
    auto name = korvel::serve::http::Server::bind("no-such-host.invalid:1",
                                                  std::make_shared<Recorder>(), {});
    ASSERT_FALSE(name);
    EXPECT_TRUE(name.error().starts_with("cannot listen: ")) << name.error();
}

}  // namespace
