/*
 * Exercises listeners, connections and address parsing over the loopback interface. Most tests
 * open a listener on a port the system picks, connect to that port and accept the other end within
 * the same thread, then check data, closing or time-outs on the pair. The last ones turn host and
 * port texts into addresses and check which texts are refused. Errors are compared by their
 * std::errc condition, so a time-out, a refusal and a port in use stay distinct.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <system_error>
#include <thread>

#include "platform/tcp.hpp"

namespace {

using namespace std::chrono_literals;
using platform::tcp::Connection;
using platform::tcp::Listener;

TEST(Tcp, LoopbackRoundTripAndClose) {
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener) << listener.error().message();
    ASSERT_NE(listener->port(), 0);

    // Connecting succeeds before anyone accepts, because the system completes the handshake and
    // queues the connection. That is why one thread can play both sides.
    auto client = Connection::connect_loopback(listener->port());
    ASSERT_TRUE(client) << client.error().message();
    auto server = listener->accept(1s);
    ASSERT_TRUE(server) << server.error().message();

    ASSERT_TRUE(client->write("ping"));
    std::array<char, 16> buffer{};
    auto n = server->read(buffer, 1s);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buffer.data(), *n), "ping");

    client->close();
    n = server->read(buffer, 1s);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u) << "a closed peer reads as the end";
}

TEST(Tcp, WaitsEndInTimeOuts) {
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener);
    auto none = listener->accept(10ms);
    ASSERT_FALSE(none);
    // A time-out is an error, unlike the successful read of 0 bytes that marks a closed peer.
    EXPECT_EQ(none.error(), std::errc::timed_out);

    auto client = Connection::connect_loopback(listener->port());
    auto server = listener->accept(1s);
    ASSERT_TRUE(client && server);
    std::array<char, 4> buffer{};
    auto silent = server->read(buffer, 10ms);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), std::errc::timed_out);
}

TEST(Tcp, ClosedListenerRefusesConnections) {
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener);
    auto port = listener->port();
    listener->close();
    auto refused = Connection::connect_loopback(port);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), std::errc::connection_refused);
}

TEST(Tcp, AGivenPortIsOneListenersUntilItCloses) {
    // Opened and closed only to learn a port number that is free to ask for by name below.
    auto first = Listener::loopback();
    ASSERT_TRUE(first);
    auto port = first->port();
    first->close();

    auto listener = Listener::loopback_port(port);
    ASSERT_TRUE(listener) << listener.error().message();
    EXPECT_EQ(listener->port(), port);
    auto taken = Listener::loopback_port(port);
    ASSERT_FALSE(taken);
    EXPECT_EQ(taken.error(), std::errc::address_in_use);

    // The listener's side closes first, so its connection lingers in TIME_WAIT on the port.
    auto client = Connection::connect_loopback(port);
    auto server = listener->accept(1s);
    ASSERT_TRUE(client && server);
    // The order matters: the side that closes first is the one left in TIME_WAIT, so the server
    // must close before the client does.
    server->close();
    std::array<char, 4> buffer{};
    // The fallback of 1 makes a failed read differ from the expected 0, so an error cannot pass as
    // the end.
    EXPECT_EQ(client->read(buffer, 1s).value_or(1), 0u);
    client->close();
    listener->close();
    auto again = Listener::loopback_port(port);
    EXPECT_TRUE(again) << again.error().message();
}

TEST(Tcp, ResolvedHostsConnect) {
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener);
    for (auto host : {"127.0.0.1"}) {
        auto addresses =
            platform::tcp::resolve(std::string(host) + ":" + std::to_string(listener->port()));
        ASSERT_TRUE(addresses) << host << ": " << addresses.error().message();
        ASSERT_FALSE(addresses->empty());
        auto client = Connection::connect(addresses->front(), 1s);
        ASSERT_TRUE(client) << host << ": " << client.error().message();
        auto server = listener->accept(1s);
        ASSERT_TRUE(server);
        ASSERT_TRUE(client->write("x"));
        std::array<char, 4> buffer{};
        EXPECT_EQ(server->read(buffer, 1s).value_or(0), 1u);
    }
    // The .invalid domain is reserved and never resolves, whatever network the test runs on.
    auto unknown = platform::tcp::resolve("no-such-host.invalid:80");
    ASSERT_FALSE(unknown);
    // Error categories are told apart by identity, so the addresses are compared.
    EXPECT_EQ(&unknown.error().category(), &platform::tcp::resolver_category());
    EXPECT_FALSE(unknown.error().message().empty());
}

TEST(Tcp, ReadTimeoutBoundsBlockingReadsUntilRemoved) {
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener);
    auto client = Connection::connect_loopback(listener->port());
    auto server = listener->accept(1s);
    ASSERT_TRUE(client && server);
    ASSERT_TRUE(client->set_read_timeout(20ms));
    std::array<char, 4> buffer{};
    auto silent = client->read(buffer);
    ASSERT_FALSE(silent);
    EXPECT_EQ(silent.error(), std::errc::timed_out);

    ASSERT_TRUE(client->set_read_timeout(std::nullopt));
    // The write comes after 100 ms, five times the earlier limit of 20 ms, so a limit still in
    // force would make the read fail.
    std::thread late([&] {
        std::this_thread::sleep_for(100ms);
        (void)server->write("ok");
    });
    auto n = client->read(buffer);
    // Joined before the assertion, which returns from the test on failure: destroying a thread
    // that is still joinable ends the program.
    late.join();
    ASSERT_TRUE(n) << n.error().message();
    EXPECT_EQ(*n, 2u);
}

TEST(Tcp, ResolvedAddressesShowTheirHostAndPortAndWhyTheyCannotBeListenedOn) {
    auto v4 = platform::tcp::resolve("127.0.0.1:4281");
    auto v6 = platform::tcp::resolve("[::1]:0");
    ASSERT_TRUE(v4 && v6);
    EXPECT_EQ(platform::tcp::numeric_host(v4->front()), "127.0.0.1");
    EXPECT_EQ(platform::tcp::port_of(v4->front()), 4281);
    // The brackets only separate the address from its port in the text and are not part of the
    // host.
    EXPECT_EQ(platform::tcp::numeric_host(v6->front()), "::1");
    EXPECT_EQ(platform::tcp::port_of(v6->front()), 0);

    auto listener = Listener::loopback();
    ASSERT_TRUE(listener);
    auto taken = platform::tcp::resolve("127.0.0.1:" + std::to_string(listener->port()));
    ASSERT_TRUE(taken);
    // The address is taken while the listener above is open, and the same address gives no error
    // once it has closed.
    auto error = platform::tcp::listen_error(taken->front());
    ASSERT_TRUE(error);
    EXPECT_EQ(*error, std::errc::address_in_use);
    listener->close();
    EXPECT_EQ(platform::tcp::listen_error(taken->front()), std::nullopt);
}

TEST(Tcp, AHostAndPortTextNamesAHostAndADecimalPortUpTo65535) {
    // 65536 is one above the highest port. Signs, spaces, hexadecimal and an empty port or host
    // are refused, as are an IPv6 address with a port but no brackets and a bracket left open.
    for (auto text : {"127.0.0.1:99999", "127.0.0.1:65536", "127.0.0.1:", ":80", "127.0.0.1:-1",
                      "127.0.0.1:+80", "127.0.0.1:0x50", "127.0.0.1: 80", "::1:80", "[::1"}) {
        SCOPED_TRACE(text);
        auto refused = platform::tcp::resolve(text);
        ASSERT_FALSE(refused);
        EXPECT_EQ(refused.error(), std::errc::invalid_argument);
        EXPECT_FALSE(platform::tcp::parse_host_port(text, 80));
    }
    auto bare = platform::tcp::parse_host_port("example.com", 80);
    ASSERT_TRUE(bare);
    EXPECT_EQ(bare->host, "example.com");
    EXPECT_EQ(bare->port, 80);
    // Without a default the same bare host is an error, given as text rather than as an error
    // code.
    EXPECT_EQ(platform::tcp::parse_host_port("example.com").error(), "the port is missing");
    auto v6 = platform::tcp::parse_host_port("[::1]:65535");
    ASSERT_TRUE(v6);
    EXPECT_EQ(v6->host, "::1");
    EXPECT_EQ(v6->port, 65535);
    // Leading zeros neither make the number octal nor count against its length, so 00080 is port
    // 80.
    auto padded = platform::tcp::resolve("127.0.0.1:00080");
    ASSERT_TRUE(padded) << padded.error().message();
    EXPECT_EQ(platform::tcp::port_of(padded->front()), 80);
}

}  // namespace
