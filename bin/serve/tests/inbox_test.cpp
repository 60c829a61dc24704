#include "bin/serve/inbox.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>

namespace korvel::serve::worker {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

struct Waiting {
    std::atomic<bool> working = false;
    std::atomic<bool> holding = false;
    core::Sender<Job> sender;
    Inbox inbox;

    Waiting(std::pair<core::Sender<Job>, core::Receiver<Job>> channel = core::channel<Job>())
        : sender(std::move(channel.first)),
          inbox{std::move(channel.second),
                {},
                0,
                20ms,
                [this] { return working.load(); },
                [this] { return holding.load(); },
                400ms,
                std::make_shared<Door>()} {}

    // How long `next` waited before the worker ended.
    Clock::duration ending() {
        auto started = Clock::now();
        EXPECT_FALSE(inbox.next());
        EXPECT_TRUE(inbox.door->closed);
        return Clock::now() - started;
    }
};

TEST(Inbox, AWorkerThatHoldsSomethingLingersAndEndsAtOnceWhenReleased) {
    {
        Waiting plain;
        EXPECT_LT(plain.ending(), 300ms) << "nothing held: a short pause ends it";
    }
    {
        Waiting holding;
        holding.holding = true;
        EXPECT_GE(holding.ending(), 400ms) << "held: it waits for the long pause";
    }
    {
        Waiting released;
        released.holding = true;
        ASSERT_TRUE(released.sender.send(Job::Release{}));
        EXPECT_LT(released.ending(), 300ms);
    }
    {
        // Work that runs declines a release, and is waited for; the long pause counts from the
        // last look that saw it run (at most one short pause before its end).
        Waiting busy;
        busy.holding = true;
        busy.working = true;
        ASSERT_TRUE(busy.sender.send(Job::Release{}));
        std::thread ends([&] {
            std::this_thread::sleep_for(200ms);
            busy.working = false;
        });
        EXPECT_GE(busy.ending(), 560ms);
        ends.join();
        EXPECT_EQ(busy.inbox.door->declined, 1u);
    }
}

}  // namespace
}  // namespace korvel::serve::worker
