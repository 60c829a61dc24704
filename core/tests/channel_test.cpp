#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "core/channel.hpp"

namespace {

using namespace std::chrono_literals;
using core::RecvError;

TEST(Channel, DeliversInOrderAcrossThreads) {
    auto [tx, rx] = core::channel<int>();
    std::thread producer([tx = std::move(tx)] {
        for (int i = 0; i < 1000; ++i)
            ASSERT_TRUE(tx.send(i));
    });
    for (int i = 0; i < 1000; ++i)
        EXPECT_EQ(rx.recv(), i);
    producer.join();
    EXPECT_EQ(rx.recv(), std::nullopt) << "closed once the only sender is gone";
}

TEST(Channel, ClosesOnlyWhenTheLastSenderGoes) {
    auto [tx, rx] = core::channel<std::string>();
    auto copy = tx;
    { auto gone = std::move(tx); }
    EXPECT_EQ(rx.try_recv().error(), RecvError::Timeout);
    copy.send("last");
    { auto gone = std::move(copy); }
    EXPECT_EQ(rx.try_recv().value(), "last") << "queued values outlive the senders";
    EXPECT_EQ(rx.try_recv().error(), RecvError::Closed);
    EXPECT_EQ(rx.recv_for(10ms).error(), RecvError::Closed);
}

TEST(Channel, TimedReceiveTimesOutThenGetsALateValue) {
    auto [tx, rx] = core::channel<int>();
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(rx.recv_for(30ms).error(), RecvError::Timeout);
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
    std::thread late([tx] {
        std::this_thread::sleep_for(20ms);
        tx.send(7);
    });
    EXPECT_EQ(rx.recv_for(5s).value(), 7);
    late.join();
}

TEST(Channel, SendFailsOnceTheReceiverIsGone) {
    auto [tx, rx] = core::channel<int>();
    EXPECT_TRUE(tx.connected());
    { auto gone = std::move(rx); }
    EXPECT_FALSE(tx.connected());
    EXPECT_FALSE(tx.send(1));
}

TEST(Channel, WeakSendersDoNotKeepItOpen) {
    auto [tx, rx] = core::channel<int>();
    auto weak = tx.downgrade();
    auto strong = weak.upgrade();
    ASSERT_TRUE(strong);
    strong->send(1);
    strong.reset();
    { auto gone = std::move(tx); }
    EXPECT_FALSE(weak.upgrade()) << "no strong sender left";
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), std::nullopt);
}

TEST(Channel, BoundedSendWaitsForRoom) {
    auto [tx, rx] = core::bounded_channel<int>();
    tx.send(1);
    std::atomic<bool> second_sent = false;
    std::thread producer([&, tx] {
        tx.send(2);
        second_sent = true;
    });
    std::this_thread::sleep_for(30ms);
    EXPECT_FALSE(second_sent) << "the channel holds one value";
    EXPECT_EQ(rx.recv(), 1);
    EXPECT_EQ(rx.recv(), 2);
    producer.join();
    EXPECT_TRUE(second_sent);
}

TEST(Channel, BoundedSendWakesWhenTheReceiverGoes) {
    auto [tx, rx] = core::bounded_channel<int>();
    tx.send(1);
    std::thread producer([tx] { EXPECT_FALSE(tx.send(2)); });
    std::this_thread::sleep_for(20ms);
    { auto gone = std::move(rx); }
    producer.join();
}

TEST(Channel, OneshotSendsOnceOrCloses) {
    auto [tx, rx] = core::oneshot<std::string>();
    std::thread sender([tx = std::move(tx)]() mutable { std::move(tx).send("done"); });
    EXPECT_EQ(rx.recv(), "done");
    EXPECT_EQ(rx.recv(), std::nullopt);
    sender.join();

    auto [unused, rx2] = core::oneshot<int>();
    { auto gone = std::move(unused); }
    EXPECT_EQ(rx2.recv(), std::nullopt) << "a dropped one-shot sender closes the channel";
}

}  // namespace
