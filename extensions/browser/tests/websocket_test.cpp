#include <gtest/gtest.h>

#include <future>
#include <string>
#include <variant>

#include "core/base64.hpp"
#include "extensions/browser/src/websocket.hpp"
#include "extensions/browser/tests/websocket_peer.hpp"

namespace {

using namespace std::chrono_literals;
using browser::testing::Frame;
using browser::testing::Peer;
using browser::testing::server_frame;
namespace ws = browser::websocket;

struct Open {
    ws::Reader reader;
    ws::Writer writer;
    std::string request;
};

// Connects to the peer, which answers on a thread of its own.
core::Result<Open> open(Peer& peer, std::string_view path = "") {
    auto request = std::async(std::launch::async, [&] {
        try {
            return peer.accept();
        } catch (const std::exception&) {
            return std::string();
        }
    });
    auto halves = ws::connect(peer.url(path), 5s);
    auto text = request.get();
    if (!halves) return std::unexpected(halves.error());
    return Open{std::move(halves->first), std::move(halves->second), text};
}

std::string text_of(const core::Result<ws::Message>& message) {
    if (!message) return "error: " + message.error().message();
    if (auto* text = std::get_if<ws::Message::Text>(&*message)) return text->text;
    if (auto* ping = std::get_if<ws::Message::Ping>(&*message)) return "ping: " + ping->payload;
    return "close";
}

TEST(WebSocketHandshake, RequestLineAndHostFollowTheUrl) {
    struct Case {
        std::string path, line;
    };
    for (const auto& [path, line] :
         {Case{"", "GET / HTTP/1.1\r\n"},
          Case{"/devtools/page/AB", "GET /devtools/page/AB HTTP/1.1\r\n"}}) {
        Peer peer;
        auto opened = open(peer, path);
        ASSERT_TRUE(opened) << opened.error().render();
        auto host = peer.url().substr(5);
        EXPECT_EQ(opened->request,
                  line + "Host: " + host +
                      "\r\nUpgrade: websocket\r\nConnection: Upgrade\r\nSec-WebSocket-Key: " +
                      opened->request.substr(opened->request.find("Key: ") + 5, 24) +
                      "\r\nSec-WebSocket-Version: 13\r\n\r\n");
        auto key =
            core::base64::decode(opened->request.substr(opened->request.find("Key: ") + 5, 24));
        ASSERT_TRUE(key);
        EXPECT_EQ(key->size(), 16u);
    }
}

TEST(WebSocketHandshake, OnlyWsUrlsAreOpened) {
    for (std::string url :
         {"http://127.0.0.1:9222/x", "wss://127.0.0.1:9222/x", "ws:/127.0.0.1:9222"}) {
        auto refused = ws::connect(url, 1s);
        ASSERT_FALSE(refused) << url;
        EXPECT_EQ(refused.error().render(), "`" + url + "` is not a ws:// URL");
    }
}

TEST(WebSocketHandshake, ResponsesAcceptedAndRefused) {
    std::string many;
    for (int i = 0; i < 99; ++i)
        many += "X-" + std::to_string(i) + ": y\r\n";
    struct Case {
        std::string response, error;
    };
    for (const auto& [response, error] : {
             Case{std::string(Peer::switching), ""},
             Case{"HTTP/1.1 403 Forbidden\r\nContent-Length: 0\r\n\r\n",
                  "the endpoint refused the WebSocket: HTTP/1.1 403 Forbidden"},
             Case{"HTTP/1.0 101 Switching Protocols\r\n\r\n",
                  "the endpoint refused the WebSocket: HTTP/1.0 101 Switching Protocols"},
             Case{"HTTP/1.1 101\r\n\r\n", ""},
             Case{"HTTP/1.1 101 Switching Protocols\r\n" + many + "\r\n", ""},
             Case{"HTTP/1.1 101 Switching Protocols\r\n" + many + "X-100: y\r\n\r\n",
                  "the handshake response has too many headers"},
         }) {
        Peer peer(response);
        auto opened = open(peer);
        if (error.empty()) {
            EXPECT_TRUE(opened) << response << opened.error().render();
        } else {
            ASSERT_FALSE(opened) << response;
            EXPECT_EQ(opened.error().render(), error);
        }
    }
}

TEST(WebSocketHandshake, EndOfStreamAfterTheStatusLineCompletesIt) {
    Peer peer("HTTP/1.1 101 Switching Protocols\r\n");
    std::thread server([&] {
        peer.accept();
        peer.close();
    });
    auto halves = ws::connect(peer.url(), 5s);
    server.join();
    ASSERT_TRUE(halves) << halves.error().render();
    EXPECT_FALSE(halves->first.read()) << "the stream has ended";
}

TEST(WebSocketHandshake, SilentEndpointTimesOut) {
    auto listener = platform::tcp::Listener::loopback().value();
    auto url = "ws://127.0.0.1:" + std::to_string(listener.port());
    auto silent = ws::connect(url, 100ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error().render(), std::make_error_code(std::errc::timed_out).message());
}

TEST(WebSocketWriter, LengthFormsAndMaskedPayloads) {
    Peer peer;
    auto opened = open(peer);
    ASSERT_TRUE(opened);
    struct Case {
        std::size_t size;
        unsigned length_byte;
    };
    for (auto [size, length_byte] :
         {Case{125, 125}, Case{126, 126}, Case{65535, 126}, Case{65536, 127}, Case{0, 0}}) {
        std::string text(size, 'a');
        for (std::size_t i = 0; i < size; ++i)
            text[i] = static_cast<char>('a' + i % 26);
        ASSERT_TRUE(opened->writer.send(text));
        Frame frame = peer.read_frame();
        EXPECT_TRUE(frame.fin);
        EXPECT_EQ(frame.opcode, 1u);
        EXPECT_TRUE(frame.masked);
        EXPECT_EQ(frame.length_byte, length_byte) << size;
        EXPECT_EQ(frame.payload, text) << size;
    }
    ASSERT_TRUE(opened->writer.pong("abc"));
    Frame pong = peer.read_frame();
    EXPECT_EQ(pong.opcode, 10u);
    EXPECT_EQ(pong.payload, "abc");
}

TEST(WebSocketWriter, MaskingKeysFollowTheHandshakeKey) {
    Peer peer;
    auto opened = open(peer);
    ASSERT_TRUE(opened);
    auto key = core::base64::decode(opened->request.substr(opened->request.find("Key: ") + 5, 24));
    ASSERT_TRUE(key);
    std::uint64_t low = 0, high = 0;
    for (int i = 7; i >= 0; --i) {
        low = low << 8 | (*key)[i];
        high = high << 8 | (*key)[8 + i];
    }
    EXPECT_EQ(high, ws::xorshift(low));

    std::uint64_t state = high;
    for (int n = 0; n < 3; ++n) {
        ASSERT_TRUE(opened->writer.send("x"));
        state = ws::xorshift(state);
        auto expected = static_cast<std::uint32_t>(state);
        Frame frame = peer.read_frame();
        std::uint32_t got = 0;
        for (auto byte : frame.key)
            got = got << 8 | byte;
        EXPECT_EQ(got, expected) << "frame " << n;
    }
}

TEST(WebSocketWriter, ShutdownSendsACloseAndEndsTheReader) {
    Peer peer;
    auto opened = open(peer);
    ASSERT_TRUE(opened);
    auto read = std::async(std::launch::async, [&] { return opened->reader.read(); });
    opened->writer.shutdown();
    Frame close = peer.read_frame();
    EXPECT_EQ(close.opcode, 8u);
    EXPECT_EQ(close.payload, "");
    EXPECT_FALSE(read.get()) << "the reader's stream ended";
    EXPECT_FALSE(opened->writer.send("late"));
}

TEST(WebSocketReader, MessagesAndFailures) {
    std::array<std::uint8_t, 4> key{0x12, 0x34, 0x56, 0x78};
    std::string big(65536, 'q');
    struct Case {
        std::string bytes;
        std::vector<std::string> reads;
    };
    std::string huge_length = "\x81\x7F\x80";
    huge_length += std::string(7, '\0');
    for (const auto& [bytes, reads] : {
             Case{server_frame(1, std::string(125, 'a')) + server_frame(1, std::string(126, 'b')),
                  {std::string(125, 'a'), std::string(126, 'b')}},
             Case{server_frame(1, std::string(65535, 'c')) + server_frame(1, big),
                  {std::string(65535, 'c'), big}},
             Case{server_frame(1, "Hel", false) + server_frame(9, "p") +
                      server_frame(0, "lo, ", false, key) + server_frame(0, "world"),
                  {"ping: p", "Hello, world"}},
             Case{server_frame(2, "bin\xC3\xA9") + server_frame(2, "\xC3("),
                  {"bin\xC3\xA9", "error: a message of the browser is not valid UTF-8"}},
             Case{server_frame(10, "pong") + server_frame(1, "after"), {"after"}},
             Case{huge_length, {"error: a message of the browser is too large"}},
             Case{server_frame(3, ""), {"error: unknown WebSocket opcode 3"}},
             Case{server_frame(8, "\x03\xE8"), {"close"}},
             Case{server_frame(9, std::string(125, 'p')) + server_frame(9, std::string(126, 'p')),
                  {"ping: " + std::string(125, 'p'),
                   "error: a control frame of the browser is longer than 125 bytes"}},
             Case{server_frame(8, std::string(126, 'c')),
                  {"error: a control frame of the browser is longer than 125 bytes"}},
             Case{server_frame(1, "cut").substr(0, 4), {"error: unexpected end of stream"}},
         }) {
        Peer peer;
        auto opened = open(peer);
        ASSERT_TRUE(opened);
        peer.write(bytes);
        peer.close();
        for (const auto& expected : reads)
            EXPECT_EQ(text_of(opened->reader.read()).substr(0, 200), expected.substr(0, 200))
                << bytes.substr(0, 40);
    }
}

TEST(WebSocketReader, TheLimitCountsGatheredFragments) {
    Peer peer;
    auto opened = open(peer);
    ASSERT_TRUE(opened);
    // A fragment of 16 bytes, then one that announces the rest of the limit plus one.
    std::string second("\x00\x7F", 2);
    std::uint64_t n = ws::message_limit - 16 + 1;
    for (int shift = 56; shift >= 0; shift -= 8)
        second += static_cast<char>(n >> shift);
    peer.write(server_frame(1, std::string(16, 'x'), false) + second);
    auto read = opened->reader.read();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().render(), "a message of the browser is too large");
}

}  // namespace
