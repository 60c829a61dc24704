/*
 * Runs handlers through spawn and reads what they report from a channel, where an event names the
 * reply by id and carries one update. Finished closes a reply, even one whose handler throws or
 * that gets no thread, so tests read until it comes. The later tests build a Reply or an Answer by
 * hand to see how waiting for a queued prompt ends when the reply is interrupted or the receiving
 * side goes away.
 */
#include "tui/src/reply.hpp"

#include <atomic>
#include <chrono>
#include <future>
#include <stdexcept>
#include <thread>

#include <gtest/gtest.h>

namespace tui::reply {
namespace {

using app::entry::Entry;
using app::entry::Output;
using namespace std::chrono_literals;

// Collects updates up to and including Finished. A gap of more than 5 seconds fails the test but
// still returns what came before, so callers assert the size before they index.
std::vector<Update> updates_until_finished(core::Receiver<event::Event>& rx) {
    std::vector<Update> updates;
    while (true) {
        auto event = rx.recv_for(5s);
        EXPECT_TRUE(event.has_value());
        if (!event) return updates;
        updates.push_back(std::get<event::Reply>(*event).update);
        if (std::holds_alternative<Update::Finished>(updates.back().kind)) return updates;
    }
}

// The exception ends as a notice and Finished still follows it. The last check shows that nothing
// comes after Finished.
TEST(ReplyTest, AThrowingHandlerReportsReplyFailedThenFinished) {
    auto [tx, rx] = core::channel<event::Event>();
    spawn([](Reply) { throw std::runtime_error("boom"); }, 7, tx);
    auto updates = updates_until_finished(rx);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], Update(Update::Output{Output::Entry{Entry::Notice{"Reply failed"}}}));
    EXPECT_EQ(updates[1], Update(Update::Finished{}));
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(ReplyTest, AReplyWithoutAThreadReportsWhyThenFinished) {
    auto [tx, rx] = core::channel<event::Event>();
    // Returning false says that no thread was started, and this pool has no other thread that
    // could take the reply later.
    Pool pool(4, [](std::move_only_function<void()>) { return false; });
    bool ran = false;
    spawn([&](Reply) { ran = true; }, 3, tx, pool);
    auto updates = updates_until_finished(rx);
    ASSERT_EQ(updates.size(), 2u);
    EXPECT_EQ(updates[0], Update(Update::Output{Output::Entry{
                              Entry::Notice{"Reply failed: no thread could be started for it"}}}));
    EXPECT_EQ(updates[1], Update(Update::Finished{}));
    EXPECT_FALSE(ran);
}

TEST(ReplyTest, ManyRepliesShareABoundedNumberOfThreads) {
    constexpr int replies = 100;
    std::atomic<int> started{0}, running{0}, most{0};
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    auto [tx, rx] = core::channel<event::Event>();
    {
        // Every other thread fails to start: those that run take the replies in turn.
        std::atomic<int> starts{0};
        // Attempts 0, 2, 4 and 6 succeed while 1, 3 and 5 fail, so four threads take seven
        // attempts. The counter is declared before the pool and therefore outlives it.
        Pool pool(4, [&](std::move_only_function<void()> body) {
            if (starts++ % 2 == 1) return false;
            std::thread(std::move(body)).detach();
            return true;
        });
        for (int i = 0; i < replies; ++i)
            spawn(
                [&](Reply) {
                    ++started;
                    int now = ++running;
                    // Raises the maximum unless another thread has stored a higher one. A failed
                    // exchange reloads `seen`, so the comparison is repeated with the current
                    // value.
                    for (int seen = most; now > seen && !most.compare_exchange_weak(seen, now);)
                        ;
                    // Keeps the handlers inside at the same time, so that `most` shows the real
                    // overlap.
                    released.wait_for(5s);
                    --running;
                },
                i, tx, pool);
        for (int waited = 0; started < 4 && waited < 500; ++waited)
            std::this_thread::sleep_for(10ms);
        // Gives a fifth handler time to start, which the next check would notice.
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(started, 4);
        release.set_value();
    }  // the pool waits for its threads
    EXPECT_EQ(started, replies);
    EXPECT_EQ(most, 4);
    int finished = 0;
    // No waiting is needed here, since the pool is gone and its threads have sent their updates.
    while (auto event = rx.try_recv())
        finished +=
            std::holds_alternative<Update::Finished>(std::get<event::Reply>(*event).update.kind);
    EXPECT_EQ(finished, replies);
}

TEST(ReplyTest, EveryUpdateCarriesTheReplyId) {
    auto [tx, rx] = core::channel<event::Event>();
    spawn([](Reply reply) { reply.output(Output::Stream{"hi", true}); }, 42, tx);
    // The two events are the streamed output and the Finished after it.
    for (int i = 0; i < 2; ++i) {
        auto event = rx.recv_for(5s);
        ASSERT_TRUE(event.has_value());
        EXPECT_EQ(std::get<event::Reply>(*event).id, 42u);
    }
}

TEST(ReplyTest, QueuedOnAnInterruptedReplyReturnsNothingAndSendsNothing) {
    auto [tx, rx] = core::channel<event::Event>();
    // The reply shares this flag, so an interrupt made after the reply was built still reaches it.
    auto flag = std::make_shared<std::atomic<bool>>(false);
    Reply reply(tx, flag, 1);
    interrupt(flag);
    EXPECT_TRUE(reply.is_interrupted());
    EXPECT_EQ(reply.queued(), std::nullopt);
    EXPECT_FALSE(rx.try_recv().has_value());
}

TEST(ReplyTest, QueuedReturnsNothingOnceTheUiIsGone) {
    auto [tx, rx] = core::channel<event::Event>();
    Reply reply(tx, std::make_shared<std::atomic<bool>>(false), 1);
    { auto gone = std::move(rx); }
    auto answer = std::async(std::launch::async, [&] { return reply.queued(); });
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);
}

TEST(ReplyTest, QueuedReturnsNothingWhenTheUiDropsTheRequest) {
    auto [tx, rx] = core::channel<event::Event>();
    Reply reply(tx, std::make_shared<std::atomic<bool>>(false), 1);
    // The call sends a request and then blocks for the answer, so it runs on another thread while
    // this one receives the request.
    auto answer = std::async(std::launch::async, [&] { return reply.queued(); });
    auto event = rx.recv_for(5s);
    ASSERT_TRUE(event.has_value());
    { auto dropped = std::move(*event); }
    // The destroyed event held the means to answer, and its loss is what ends the wait.
    ASSERT_EQ(answer.wait_for(5s), std::future_status::ready);
    EXPECT_EQ(answer.get(), std::nullopt);
}

TEST(ReplyTest, AnAnswerIsSentOnce) {
    auto [tx, rx] = core::oneshot<std::optional<Prompt>>();
    Answer answer(std::move(tx));
    answer.send(Prompt{"first", {}});
    answer.send(Prompt{"second", {}});
    // The outer optional says whether a value arrived and the inner one is the answer itself,
    // which may be empty. The second send leaves nothing to receive.
    EXPECT_EQ(rx.recv(), std::optional<std::optional<Prompt>>(Prompt{"first", {}}));
    EXPECT_EQ(rx.recv(), std::nullopt);
}

}  // namespace
}  // namespace tui::reply
