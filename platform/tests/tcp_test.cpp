#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <string>
#include <system_error>

#include "platform/tcp.hpp"

namespace {

using namespace std::chrono_literals;
using platform::tcp::Connection;
using platform::tcp::Listener;

TEST(Tcp, LoopbackRoundTripAndClose) {
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener) << listener.error().message();
    ASSERT_NE(listener->port(), 0);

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
    server->close();
    std::array<char, 4> buffer{};
    EXPECT_EQ(client->read(buffer, 1s).value_or(1), 0u);
    client->close();
    listener->close();
    auto again = Listener::loopback_port(port);
    EXPECT_TRUE(again) << again.error().message();
}

}  // namespace
