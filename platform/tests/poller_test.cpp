/*
 * Drives a Poller and the TCP server types over real loopback sockets within one process. A
 * listener and an accepted connection are registered under different tokens, and each step creates
 * one condition, waits for its event and then acts on the socket. A second test covers the waker,
 * which ends a wait from another thread and may be used after its poller is gone; a third covers
 * an address already in use.
 */
#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform/poller.hpp"
#include "platform/tcp.hpp"
#include "platform/tcp_server.hpp"

namespace {

using namespace std::chrono_literals;
using platform::poller::Poller;
using platform::tcp_server::Listener;

Listener loopback_listener() {
    // Port 0 lets the system pick a free port, so test runs side by side do not collide;
    // listener.port() then tells which one it was.
    auto addresses = platform::tcp::resolve(platform::tcp::HostPort{"127.0.0.1", 0});
    EXPECT_TRUE(addresses && !addresses->empty());
    auto listener = Listener::listen(addresses->front());
    EXPECT_TRUE(listener) << listener.error().message();
    return std::move(*listener);
}

TEST(Poller, ReportsAcceptsReadsAndRoomToWriteByToken) {
    auto poller = Poller::create();
    ASSERT_TRUE(poller) << poller.error().message();
    auto listener = loopback_listener();
    ASSERT_NE(listener.port(), 0);
    ASSERT_TRUE(poller->add(listener.native(), 1));

    // Nothing waits: accepting would block.
    auto none = listener.accept();
    ASSERT_FALSE(none);
    EXPECT_TRUE(platform::tcp_server::would_block(none.error()));

    // The kernel completes the connection in the listener's backlog, so connecting before accept()
    // works on a single thread.
    auto client = platform::tcp::Connection::connect_loopback(listener.port());
    ASSERT_TRUE(client);
    auto events = poller->wait(5s);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().token, 1u);
    auto accepted = listener.accept();
    ASSERT_TRUE(accepted) << accepted.error().message();

    ASSERT_TRUE(poller->add(accepted->native(), 7));
    std::array<char, 16> buffer{};
    auto empty = accepted->read(buffer);
    ASSERT_FALSE(empty);
    EXPECT_TRUE(platform::tcp_server::would_block(empty.error()));
    // The connection could take a write at once, so an empty result shows that add() asks for no
    // write events by itself.
    EXPECT_TRUE(poller->wait(50ms)->empty());

    ASSERT_TRUE(client->write("ping"));
    events = poller->wait(5s);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_EQ(events->front().token, 7u);
    EXPECT_TRUE(events->front().readable);
    auto n = accepted->read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(std::string(buffer.data(), *n), "ping");

    // The two flags choose reading and writing in this order. With an empty send buffer the socket
    // is writable right away.
    ASSERT_TRUE(poller->modify(accepted->native(), 7, false, true));
    events = poller->wait(5s);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    EXPECT_TRUE(events->front().writable);
    auto written = accepted->write("pong");
    ASSERT_TRUE(written);
    EXPECT_EQ(*written, 4u);
    auto got = client->read(buffer, 5s);
    ASSERT_TRUE(got);
    EXPECT_EQ(std::string(buffer.data(), *got), "pong");

    // A peer that closes reads as the end.
    ASSERT_TRUE(poller->modify(accepted->native(), 7, true, false));
    client->close();
    events = poller->wait(5s);
    ASSERT_TRUE(events);
    ASSERT_EQ(events->size(), 1u);
    // A close may be reported as a hang-up or as something to read; the read of 0 bytes below
    // settles it.
    EXPECT_TRUE(events->front().hung_up || events->front().readable);
    n = accepted->read(buffer);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, 0u);
    poller->remove(accepted->native());
}

TEST(Poller, AWakeUpFromAnotherThreadEndsTheWaitAndOutlivesThePoller) {
    auto created = Poller::create();
    ASSERT_TRUE(created);
    // The optional lets the test destroy the poller while the waker lives on.
    std::optional<Poller> poller(std::move(*created));
    auto waker = poller->waker();
    auto started = std::chrono::steady_clock::now();
    std::thread other([&] {
        std::this_thread::sleep_for(50ms);
        waker.wake();
    });
    // Without a time limit only the wake-up can end this wait, and it yields no event of its own.
    auto events = poller->wait(std::nullopt);
    other.join();
    ASSERT_TRUE(events);
    EXPECT_TRUE(events->empty());
    EXPECT_LT(std::chrono::steady_clock::now() - started, 5s);

    // Wake-ups before a wait end it at once, however many; then the wait waits again.
    waker.wake();
    waker.wake();
    EXPECT_TRUE(poller->wait(5s)->empty());
    started = std::chrono::steady_clock::now();
    // Lasting the full time shows that the wait before took in both wake-ups. The bound is 90ms
    // and not 100ms to allow for timer rounding.
    EXPECT_TRUE(poller->wait(100ms)->empty());
    EXPECT_GE(std::chrono::steady_clock::now() - started, 90ms);

    poller.reset();
    waker.wake();  // nothing to wake
}

TEST(TcpServer, AListenerOnABusyAddressFails) {
    auto first = loopback_listener();
    // `first` still listens on this port, which is what makes the second listen fail.
    auto addresses = platform::tcp::resolve(platform::tcp::HostPort{"127.0.0.1", first.port()});
    ASSERT_TRUE(addresses);
    auto second = Listener::listen(addresses->front());
    ASSERT_FALSE(second);
    EXPECT_EQ(second.error(), std::errc::address_in_use);
}

}  // namespace
