/*
 * Tests the hub's stream of updates, its count of accepted inputs and its shown state, without a
 * worker or a store. Sessions made by `session_of` stand for a growing history: each publication
 * passes a whole session, and the hub sends watchers only the events it did not have. Updates are
 * reduced to short tags so that a whole sequence can be compared at once. The last test runs
 * publishers and watchers on several threads.
 */
#include "bin/serve/hub.hpp"

#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace korvel::serve::hub {
namespace {

using core::session::Event;

// The title's text is what the tests use to tell one event from another.
Event title(std::string text) {
    return Event::Title{std::move(text), std::nullopt};
}

// Event `i` is titled with its own index, so `session_of(3)` continues `session_of(2)` with the
// title "2". All of them share the id `s1`.
core::session::Session session_of(std::size_t events) {
    core::session::Session session{"s1", {}, std::chrono::system_clock::now()};
    for (std::size_t i = 0; i < events; ++i)
        session.events.emplace_back(std::chrono::system_clock::now(), title(std::to_string(i)));
    return session;
}

// What a watch yields, in a form that compares: "e{index}", "s" for a state, "r" for the removal.
std::string tag(const Update& update) {
    if (const auto* event = std::get_if<Update::Event>(&update.kind))
        return "e" + std::to_string(event->index);
    if (std::holds_alternative<Update::State>(update.kind)) return "s";
    return "r";
}

// `next()` waits, so `n` must not exceed what will come unless the watch ends; in that case the
// shorter list is returned and the comparison fails.
std::vector<std::string> take(core::Iterator<Update>& watch, std::size_t n) {
    std::vector<std::string> tags;
    for (std::size_t i = 0; i < n; ++i) {
        auto update = watch.next();
        if (!update) break;
        tags.push_back(tag(*update));
    }
    return tags;
}

using Tags = std::vector<std::string>;

// Follows one reader that is called back and then takes what is ready without blocking.
TEST(Hub, AWatchTellsItsReaderOfEachSendAndOfItsEndUntilItIsGone) {
    Hub hub(session_of(1), {});
    auto watch = hub.watch(0);
    std::atomic<int> rung{0};
    ASSERT_TRUE(watch->notify([&] { ++rung; }));
    // What was waiting when the watch began needs no call: the reader takes it at once.
    EXPECT_EQ(tag(*watch->next_until({})), "e0");
    EXPECT_EQ(tag(*watch->next_until({})), "s");
    // The default deadline has passed already, so an empty watch answers `Timeout` at once.
    EXPECT_EQ(watch->next_until({}).error(), core::RecvError::Timeout);
    EXPECT_EQ(rung, 0);

    struct Step {
        std::string name;
        std::function<void()> act;
        Tags ready;  // what a reader then takes without waiting
    };
    // The steps share one hub and build on each other: the second publishes the same three events
    // as the first, and the removal has to be last.
    const std::vector<Step> steps = {
        {"two events published at once", [&] { hub.publish(session_of(3)); }, {"e1", "e2"}},
        {"nothing new", [&] { hub.publish(session_of(3)); }, {}},
        {"a state", [&] { hub.begin(0); }, {"s"}},
        {"the removal", [&] { hub.remove(); }, {"r"}},
    };
    for (const auto& step : steps) {
        SCOPED_TRACE(step.name);
        int before = rung;
        step.act();
        // Asks whether the reader was called, not how often, since two events may be told in one
        // call.
        EXPECT_EQ(rung > before, !step.ready.empty());
        Tags ready;
        // Empties the watch, so that nothing is left over for the next step.
        while (auto update = watch->next_until({}))
            ready.push_back(tag(*update));
        EXPECT_EQ(ready, step.ready);
    }
    // `Closed` and not `Timeout`: after the removal nothing can come any more.
    EXPECT_EQ(watch->next_until({}).error(), core::RecvError::Closed);

    // A watch that is gone is called no more.
    auto other = hub.watch(0);
    std::atomic<int> late{0};
    ASSERT_TRUE(other->notify([&] { ++late; }));
    // The watch goes while the hub lives on, and both state changes below must leave the callback
    // alone.
    other.reset();
    hub.begin(0);
    hub.end(0);
    EXPECT_EQ(late, 0);
}

TEST(Hub, WatchGivesTheBacklogFromItsIndexThenTheStateThenLiveEvents) {
    struct Case {
        std::size_t from;
        Tags expected;
    };
    // The hub starts with events 0 and 1. From 1 only `e1` is repeated; from 2 there is no
    // backlog; 9 lies past the end and acts like 2 instead of holding back `e2`.
    for (const auto& [from, expected] : std::vector<Case>{{0, {"e0", "e1", "s", "e2"}},
                                                          {1, {"e1", "s", "e2"}},
                                                          {2, {"s", "e2"}},
                                                          {9, {"s", "e2"}}}) {
        Hub hub(session_of(2), {});
        auto watch = hub.watch(from);
        hub.publish(session_of(3));
        hub.publish(session_of(3));  // nothing new: nothing sent
        EXPECT_EQ(take(*watch, expected.size()), expected) << from;
        // Publishing the same three events twice does not make them six.
        EXPECT_EQ(hub.session().events.size(), 3u);
    }
}

TEST(Hub, UnchangedStatesAreNotSentAndSilenceRepeatsTheLastState) {
    Hub hub(session_of(0), {});
    auto [sender, receiver] = core::channel<korvel::serve::hub::SharedUpdates>();
    // The state "first" is what would be repeated if nothing had been sent, and 20 ms is the
    // silence after which a repeat comes.
    Heartbeat heartbeat(std::move(receiver), core::client::State{"first"},
                        std::chrono::milliseconds(20));
    (void)sender.send(std::make_shared<const std::vector<Update>>(
        1, Update(Update::State{core::client::State{"second"}})));
    // One "second" was sent: the first round takes it from the channel, the other two are repeats
    // after silence.
    for (auto expected : {"second", "second", "second"}) {
        auto update = heartbeat.next();
        ASSERT_TRUE(update);
        EXPECT_EQ(std::get<Update::State>(update->kind).state.mode, expected);
    }
    { auto gone = std::move(sender); }
    // With the sender gone the heartbeat ends rather than repeating its state for ever.
    EXPECT_FALSE(heartbeat.next());

    auto watch = hub.watch(0);
    EXPECT_EQ(take(*watch, 1), Tags{"s"});
    // No turn runs, so there is no activity to change and nothing is sent. Were a state sent here,
    // the next update would still have an empty mode and the check for "plan" would fail.
    hub.update_activity([](core::client::Activity& activity) { activity.view = core::Spans{}; });
    hub.update([](core::client::State& state) { state.mode = "plan"; });
    auto update = watch->next();
    ASSERT_TRUE(update);
    EXPECT_EQ(std::get<Update::State>(update->kind).state.mode, "plan");
}

// Follows two separate things: the number of accepted inputs, which makes the session busy, and
// the queue of prompt texts shown to clients.
TEST(Hub, CountsAcceptedInputsAndQueuesThoseOfABusySession) {
    Hub hub(session_of(0), {});
    // False means that the input found the session idle and was not queued.
    EXPECT_FALSE(hub.accept("one"));
    EXPECT_TRUE(hub.state().queued.empty());
    hub.begin(0);
    EXPECT_TRUE(hub.accept("two"));
    EXPECT_TRUE(hub.accept("three"));
    // An input without text, such as a command, is counted but adds nothing to the queue.
    EXPECT_TRUE(hub.accept(std::nullopt));
    EXPECT_EQ(hub.state().queued, (std::vector<std::string>{"two", "three"}));
    EXPECT_EQ(hub.state().activity->step, "Thinking");
    // Takes from the front: "two" goes and "three" stays.
    hub.take_queued(1);
    EXPECT_EQ(hub.state().queued, std::vector<std::string>{"three"});
    // Asks for five while one is queued; the queue is just emptied.
    hub.begin(5);
    EXPECT_TRUE(hub.state().queued.empty());
    // Four inputs were accepted, so two are still open after this: the session stays busy although
    // its activity is gone.
    hub.end(2);
    EXPECT_TRUE(hub.is_busy());
    EXPECT_FALSE(hub.state().activity);
    // More than the two that are left; the count stops at zero instead of wrapping around.
    hub.end(10);
    EXPECT_FALSE(hub.is_busy());
}

TEST(Hub, StopEmptiesTheQueueAndEndsTheActivityInOneChange) {
    Hub hub(session_of(0), {});
    (void)hub.accept("a");
    hub.begin(0);
    (void)hub.accept("b");
    // Watching begins at index 0 of an empty session, so the state is all there is to read before
    // the stop.
    auto watch = hub.watch(0);
    EXPECT_EQ(take(*watch, 1), Tags{"s"});
    hub.stop();
    // The event marks the end of what `stop` sent: a second state would stand between "s" and
    // "e0".
    hub.publish(session_of(1));
    EXPECT_EQ(take(*watch, 2), (Tags{"s", "e0"}));  // one state, then the event
    auto state = hub.state();
    EXPECT_TRUE(state.queued.empty());
    EXPECT_FALSE(state.activity);
    EXPECT_FALSE(hub.is_busy());
}

TEST(Hub, RemoveEndsEveryWatchAndLaterWatchesStillWork) {
    Hub hub(session_of(1), {});
    auto first = hub.watch(0);
    auto second = hub.watch(1);
    hub.remove();
    // Five are asked for but fewer come, which shows that the watch ended after "r".
    EXPECT_EQ(take(*first, 5), (Tags{"e0", "s", "r"}));
    EXPECT_EQ(take(*second, 5), (Tags{"s", "r"}));
    // A watch begun after the removal gets the backlog and the state, but not the earlier removal.
    auto later = hub.watch(0);
    EXPECT_EQ(take(*later, 2), (Tags{"e0", "s"}));
}

// Each case gives the shown state after one request together with the jobs for the worker, so that
// the two cannot drift apart unnoticed.
TEST(Hub, ASessionUpdateShowsItsChangesAndListsTheirJobs) {
    using core::store::settings::SelectedModel;
    using core::transport::session::UpdateSession;
    // Carries a variant of its own, "old", to show that the state's variant is not filled from the
    // selection.
    const SelectedModel other{.provider = "p", .name = "m2", .variant = "old"};
    struct Case {
        std::optional<std::string> mode;
        UpdateSession request;
        std::string expected_mode;
        std::optional<SelectedModel> expected_model;
        std::optional<std::string> expected_variant;
        std::vector<std::string> jobs;
    };
    // `variant` is an optional within an optional: left out, it keeps "high" unless a model is
    // chosen, which clears it; given but empty, it clears the variant and lists no job; given with
    // a name, it sets that name even beside a new model.
    const std::vector<Case> cases = {
        {"plan", {.id = "s1"}, "plan", std::nullopt, "high", {"mode plan"}},
        {std::nullopt, {.id = "s1", .model = other}, "build", other, std::nullopt, {"model m2"}},
        {std::nullopt,
         {.id = "s1", .model = other, .variant = std::optional<std::string>("low")},
         "build",
         other,
         "low",
         {"model m2", "variant low"}},
        {std::nullopt,
         {.id = "s1", .variant = std::optional<std::string>()},
         "build",
         std::nullopt,
         std::nullopt,
         {}},
        {"plan",
         {.id = "s1", .model = other, .variant = std::optional<std::string>("x")},
         "plan",
         other,
         "x",
         {"mode plan", "model m2", "variant x"}},
    };
    for (const auto& c : cases) {
        core::client::State start;
        start.mode = "build";
        start.variant = "high";
        Hub hub(session_of(0), start);
        std::vector<worker::Job> jobs;
        // The mode comes as an argument of its own and is not read from the request.
        hub.update_session(c.mode, c.request, jobs);
        auto state = hub.state();
        EXPECT_EQ(state.mode, c.expected_mode);
        EXPECT_EQ(state.model, c.expected_model);
        EXPECT_EQ(state.variant, c.expected_variant);
        std::vector<std::string> names;
        for (const auto& job : jobs) {
            if (const auto* mode = std::get_if<worker::Job::Mode>(&job.kind))
                names.push_back("mode " + mode->name);
            else if (const auto* model = std::get_if<worker::Job::Model>(&job.kind))
                names.push_back("model " + model->selection.name);
            else if (const auto* variant = std::get_if<worker::Job::Variant>(&job.kind))
                names.push_back("variant " + variant->name);
        }
        // The order counts too: the worker handles the jobs in turn, a mode can bring its own
        // model, and a variant is applied to the model set by then.
        EXPECT_EQ(names, c.jobs);
    }
}

// The events are the titles "0" and "1" and then a change of workspace, so the last title is not
// the last event and has to be searched for.
TEST(Hub, InfoNamesTheLastTitleAndTheCurrentDirectory) {
    auto session = session_of(2);
    session.events.emplace_back(std::chrono::system_clock::now(),
                                Event::WorkspaceChanged{{"/tmp/place", std::nullopt}});
    Hub hub(session, {});
    auto info = hub.info();
    EXPECT_EQ(info.id, "s1");
    EXPECT_EQ(info.title, "1");
    EXPECT_EQ(info.directory, std::filesystem::path("/tmp/place"));
}

// The first watch is gone before anything is published, and the second must still get its state
// and event.
TEST(Hub, DroppedWatchersAreForgotten) {
    Hub hub(session_of(0), {});
    { auto gone = hub.watch(0); }
    auto kept = hub.watch(0);
    hub.publish(session_of(1));
    EXPECT_EQ(take(*kept, 2), (Tags{"s", "e0"}));
}

// Publishers and watchers at once: each watcher sees every index once, in order, after its
// backlog and its state.
TEST(Hub, ConcurrentWatchersSeeEveryEventOnceInOrder) {
    constexpr std::size_t total = 2000;
    constexpr int threads = 8;
    auto full = session_of(total);
    Hub hub(session_of(0), {});
    std::atomic<bool> failed = false;
    std::vector<std::thread> workers;
    // Four publishers grow the session in overlapping steps; four watchers join while they do
    // and read to the end.
    for (int t = 0; t < threads / 2; ++t)
        workers.emplace_back([&, t] {
            // Publisher `t` starts with `t` events and adds 1 + `t` each time: the first sends 0,
            // 1, 2 and so on, the last 3, 7, 11. A publisher that lags behind thus hands in
            // sessions shorter than the hub's, which must not take events back.
            for (std::size_t n = t; n <= total; n += 1 + t) {
                core::session::Session part{full.id, {}, full.created};
                part.events.assign(full.events.begin(), full.events.begin() + static_cast<long>(n));
                hub.publish(part);
            }
            // Not every step size ends on the total: starting at 3 and adding 4 stops at 1999.
            hub.publish(full);
        });
    for (int t = 0; t < threads / 2; ++t)
        workers.emplace_back([&, t] {
            // The watchers join 0, 200, 400 and 600 microseconds in, so that their backlogs can
            // differ in length.
            std::this_thread::sleep_for(std::chrono::microseconds(200 * t));
            auto watch = hub.watch(0);
            std::size_t next = 0;
            bool state_seen = false;
            while (next < total) {
                auto update = watch->next();
                if (!update) break;
                if (const auto* event = std::get_if<Update::Event>(&update->kind)) {
                    // A repeated, missing or misplaced event shows up as an index other than
                    // `next`; the title then shows that the index carries the right event.
                    if (event->index != next) failed = true;
                    if (std::get<Event::Title>(event->event->kind).title != std::to_string(next))
                        failed = true;
                    ++next;
                } else if (std::holds_alternative<Update::State>(update->kind)) {
                    // The state comes after a backlog of unknown length, so it is accepted at any
                    // point.
                    state_seen = true;
                }
            }
            // Also catches a watch that ended early, which the loop leaves without a mark of its
            // own.
            if (next != total || !state_seen) failed = true;
        });
    // All threads are joined before `failed` and the hub's session are read for the result.
    for (auto& worker : workers)
        worker.join();
    EXPECT_FALSE(failed);
    EXPECT_EQ(hub.session().events.size(), total);
}

}  // namespace
}  // namespace korvel::serve::hub
