/*
 * Checks which user is reported as the owner of the other end of a loopback connection. The same
 * lookup is tried on a connection within this process, on one made by a child running as another
 * user, on a peer that has closed, and on descriptors that are no connection. The case with
 * another user needs root and is skipped otherwise.
 */
#include "platform/socket_owner.hpp"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <chrono>
#include <thread>

#include "platform/tcp.hpp"

namespace {

using namespace std::chrono_literals;
using platform::tcp::Connection;
using platform::tcp::Listener;

constexpr std::uint32_t nobody = 65534;

TEST(SocketOwner, APeerOnThisMachineIsNamedByTheUserOfItsSocket) {
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener);

    // Our own connection.
    auto client = Connection::connect_loopback(listener->port());
    ASSERT_TRUE(client);
    auto served = listener->accept(5s);
    ASSERT_TRUE(served);
    EXPECT_EQ(platform::socket_owner::peer_owner(served->native()),
              platform::socket_owner::own_user());
    // The other way round names the same user.
    EXPECT_EQ(platform::socket_owner::peer_owner(client->native()),
              platform::socket_owner::own_user());

    // A connection of another user, made by a child that gave up root's rights first.
    if (::geteuid() != 0) GTEST_SKIP() << "only root can become another user";
    // The child writes one byte here once it is connected, so the parent does not go on to accept
    // before there is a connection.
    int ready[2];
    ASSERT_EQ(::pipe(ready), 0);
    pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ::close(ready[0]);
        // The group has to change first, because after setuid the process has no right left to
        // change it.
        if (::setgid(nobody) != 0 || ::setuid(nobody) != 0) ::_exit(2);
        auto connection = Connection::connect_loopback(listener->port());
        if (!connection) ::_exit(3);
        char byte = 'x';
        (void)!::write(ready[1], &byte, 1);
        // Held until the parent has looked, which ends this child.
        std::array<char, 1> buffer{};
        (void)connection->read(buffer, 30s);
        ::_exit(0);
    }
    ::close(ready[1]);
    char byte = 0;
    // The parent has closed its own write end, so a child that exits early, with 2 or 3, makes
    // this read return 0 instead of blocking.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1) << "the child did not connect";
    ::close(ready[0]);
    auto foreign = listener->accept(5s);
    ASSERT_TRUE(foreign);
    EXPECT_EQ(platform::socket_owner::peer_owner(foreign->native()), nobody);
    // Closing ends the child's read, so the waitpid below need not sit out its 30 seconds.
    foreign->close();
    int status = 0;
    ::waitpid(child, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

TEST(SocketOwner, APeerThatHasClosedHasNoOwner) {
    // The system reports user 0 for a socket in time-wait or closing after its process let it
    // go, which must not pass for root.
    auto listener = Listener::loopback();
    ASSERT_TRUE(listener);
    auto client = Connection::connect_loopback(listener->port());
    ASSERT_TRUE(client);
    ASSERT_TRUE(client->write("GET / HTTP/1.1\r\n\r\n"));
    auto served = listener->accept(5s);
    ASSERT_TRUE(served);
    // Shows that the owner is found while the client is open, so that the later empty answer can
    // only come from the close.
    ASSERT_EQ(platform::socket_owner::peer_owner(served->native()),
              platform::socket_owner::own_user());
    client->close();
    auto deadline = std::chrono::steady_clock::now() + 10s;
    auto owner = platform::socket_owner::peer_owner(served->native());
    // The close may take a moment to show, so the lookup repeats while it still names our user. It
    // stops at any other answer, at an error or after 10 seconds.
    while (owner && *owner == platform::socket_owner::own_user() &&
           std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(5ms);
        owner = platform::socket_owner::peer_owner(served->native());
    }
    // A failed lookup and a lookup that finds no owner are different results, and only the second
    // is accepted here.
    ASSERT_TRUE(owner) << owner.error().message();
    EXPECT_EQ(*owner, std::nullopt);
}

TEST(SocketOwner, WhatIsNoConnectionHasNoOwner) {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    // A pipe is an open descriptor but no socket, while -1 below is no descriptor at all. Both
    // must give an empty owner rather than an error.
    EXPECT_EQ(platform::socket_owner::peer_owner(fds[0]), std::nullopt);
    ::close(fds[0]);
    ::close(fds[1]);
    EXPECT_EQ(platform::socket_owner::peer_owner(-1), std::nullopt);
}

}  // namespace
