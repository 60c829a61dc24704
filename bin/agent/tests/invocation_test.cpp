/*
 * Drives invoke against a provider that replays written lists of events, then checks the result,
 * the events left in the session and what the observer was told. An inner list is one attempt:
 * after a retryable failure invoke has the observer wait and then takes the next list. The retry
 * tests read the waits and notices the observer collected, the interruption tests flip its flags
 * at a chosen moment, and the size test counts the items read. A result's position is the session
 * index at which the last attempt began, or the session's end if no attempt followed.
 */
#include <gtest/gtest.h>

#include <functional>

#include "bin/agent/invocation.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"

namespace {

using namespace agent_test;
using namespace std::chrono_literals;
using core::provider::ModelProviderError;
using korvel::agent::invocation::invoke;
using korvel::agent::invocation::Invoked;

// One failed attempt is two events, so five of them leave ten in the session. `after` is the wait
// the provider asks for; without it the wait comes from invoke's own doubling.
std::vector<Event> busy(std::optional<core::Duration> after = std::nullopt) {
    return {invocation(), failed(retryable("busy", after))};
}

// The trace must stay declared before the observer, which is built from it, since members are
// initialized in the order of their declaration. The session outlives a call, so a second call
// continues where the first one ended.
struct Invoke {
    Trace trace;
    TraceObserver observer{trace};
    core::session::Session session;

    // The same `random` answers every draw, which makes the waits of a run predictable. With the
    // clock standing still, the retry budget is used up by the waits alone.
    core::Result<Invoked> operator()(ScriptedProvider& provider, std::uint64_t random = 0) {
        // The scripted attempts take no time.
        return invoke(provider, {"m", "v"}, session, "sys", {{"t", "", {}}}, observer,
                      [random] { return random; },
                      {.clock = [] { return std::chrono::steady_clock::time_point{}; }});
    }
};

TEST(Invocation, RetryWaitsDoubleWithinTheirJitterUntilTheLimit) {
    struct Case {
        std::uint64_t random;
        std::vector<std::chrono::milliseconds> waits;
        std::string first_notice;
    };
    // The expected waits are 1 s doubled with each retry and scaled by 800 + random % 401
    // thousandths. A draw of 0 gives 0.8 and 400 gives 1.2, the two ends of the jitter; 401 * 7 +
    // 200 is 3007, whose remainder 200 gives 1.0, so a large draw has to wrap into the range
    // instead of widening it.
    std::vector<Case> cases{
        {0, {800ms, 1600ms, 3200ms, 6400ms}, "busy. Retrying the response in 0.8s (retry 1/4)."},
        {400, {1200ms, 2400ms, 4800ms, 9600ms}, "busy. Retrying the response in 1.2s (retry 1/4)."},
        {401 * 7 + 200,
         {1000ms, 2000ms, 4000ms, 8000ms},
         "busy. Retrying the response in 1.0s (retry 1/4)."},
    };
    for (const auto& c : cases) {
        // A first try and four retries: the fifth failure finds no retry left, so five attempts go
        // with four waits and four notices.
        ScriptedProvider provider({busy(), busy(), busy(), busy(), busy()});
        Invoke run;
        auto result = run(provider, c.random);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "busy (retry limit reached (4 retries))");
        EXPECT_EQ(run.observer.waits,
                  std::vector<std::chrono::nanoseconds>(c.waits.begin(), c.waits.end()));
        ASSERT_EQ(run.observer.notices.size(), 4u);
        EXPECT_EQ(run.observer.notices[0], c.first_notice);
        // The ending "(retry 4/4)." is 12 characters long, which lets the check pass over the wait
        // that the notice names before it.
        EXPECT_EQ(run.observer.notices[3].substr(run.observer.notices[3].size() - 12),
                  "(retry 4/4).");
        EXPECT_EQ(run.session.events.size(), 10u) << "every attempt stays in the session";
        EXPECT_EQ(provider.checks.size(), 5u) << "a fresh cancellation check each attempt";
    }
}

TEST(Invocation, TheRequestedWaitCountsAgainstTheTwoMinuteBudget) {
    // The first 70 s fit into the 120 s, but a second 70 s would make 140 s. Invoke must see this
    // before it waits, so a single wait is recorded. The requested 70 s is also taken as it is,
    // without jitter.
    ScriptedProvider provider({busy(core::Duration{70, 0}), busy(core::Duration{70, 0})});
    Invoke run;
    auto result = run(provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "busy (the next retry would exceed the two-minute retry wait budget; the provider "
              "requested a wait of 70.0s)");
    EXPECT_EQ(run.observer.waits, std::vector<std::chrono::nanoseconds>{70s});
}

// The boundary of the budget: 120 s is not more than 120 s, so the wait goes ahead. The position
// is 2 because the failed attempt holds the indexes 0 and 1 and the successful one begins behind
// it.
TEST(Invocation, AWaitThatUsesUpTheBudgetExactlyIsMade) {
    ScriptedProvider provider({busy(core::Duration{120, 0}), {invocation(), text("ok"), done()}});
    Invoke run;
    auto result = run(provider);
    ASSERT_TRUE(result) << result.error().message();
    EXPECT_TRUE(result->completed);
    EXPECT_EQ(result->position, 2u);
    EXPECT_EQ(run.observer.waits, std::vector<std::chrono::nanoseconds>{120s});
}

TEST(Invocation, TheRetryLimitNamesTheRequestedWait) {
    // Four waits of 0.5 s add up to 2 s, far below the budget, so it is the count of retries that
    // ends the run here.
    std::vector<std::vector<Event>> attempts(5, busy(core::Duration{0, 500'000'000}));
    ScriptedProvider provider(attempts);
    Invoke run;
    auto result = run(provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(),
              "busy (retry limit reached (4 retries); the provider requested a wait of 0.5s)");
}

TEST(Invocation, FailuresThatAreNotRetriedEndAtOnce) {
    struct Case {
        Event completion;
        std::string message;
    };
    using core::session::StopReason;
    // An API error that is not marked retryable ends the run with its bare message. The other two
    // stopped at the token limit: even the retryable one is not tried again, and the message
    // points to /continue instead.
    std::vector<Case> cases{
        {failed(ModelProviderError::Api{500, "boom"}), "boom"},
        {failed(retryable("cut off"), StopReason::of(StopReason::Kind::MaxTokens)),
         "cut off. Use /continue to continue the response."},
        {failed(ModelProviderError::Transport{"reset"},
                StopReason::of(StopReason::Kind::MaxTokens)),
         "reset. Use /continue to continue the response."},
    };
    for (const auto& c : cases) {
        ScriptedProvider provider({{invocation(), c.completion}});
        Invoke run;
        auto result = run(provider);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
        EXPECT_TRUE(run.observer.notices.empty());
        EXPECT_EQ(provider.seen.size(), 1u);
    }
}

// One limit covers all that an answer adds, its text, thinking, provider state and every call's
// arguments together: the answer ends at the piece that passes it, what came before stays as
// after an interrupt, and the next attempt starts afresh.
TEST(Invocation, AnAnswerPastItsLimitEndsAsInterrupted) {
    // A piece of exactly 1 MiB, so the number of pieces in a case is its size in MiB.
    const std::string mebibyte(1 << 20, 'x');
    auto provider_state = [&] {
        return Event{Event::Response{
            core::session::ModelResponse::ProviderState{"fake", mebibyte, std::nullopt}, {}}};
    };
    struct Case {
        std::string name;
        std::vector<Event> pieces;
    };
    std::vector<Case> cases{{"text", {}},
                            {"thinking", {}},
                            {"provider state", {}},
                            {"six calls of 11 MiB", {}},
                            {"a mix of all", {}}};
    // 65 is the smallest number of such pieces that passes 64 MiB, here with a single kind of
    // content for each case.
    for (int i = 0; i < 65; ++i) {
        cases[0].pieces.push_back(text(mebibyte));
        cases[1].pieces.push_back(thinking(mebibyte));
        cases[2].pieces.push_back(provider_state());
    }
    // Six calls of 11 MiB make 66 MiB. No call comes near the limit by itself, so a count kept per
    // call would miss this case.
    for (int c = 0; c < 6; ++c) {
        auto id = "c" + std::to_string(c);
        cases[3].pieces.push_back(call(id, "t"));
        for (int i = 0; i < 11; ++i)
            cases[3].pieces.push_back(arguments(id, mebibyte));
    }
    cases[4].pieces.push_back(call("c", "t"));
    // Four kinds of 17 MiB each make 68 MiB, which a separate count for each kind would let
    // through.
    for (int i = 0; i < 17; ++i) {
        cases[4].pieces.push_back(text(mebibyte));
        cases[4].pieces.push_back(thinking(mebibyte));
        cases[4].pieces.push_back(provider_state());
        cases[4].pieces.push_back(arguments("c", mebibyte));
    }
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<Event> oversized{invocation()};
        oversized.insert(oversized.end(), c.pieces.begin(), c.pieces.end());
        // The stream does end in a completion, so the expected error can't come from a missing
        // one.
        oversized.push_back(done());
        std::size_t last_read = 0;
        ScriptedProvider provider({oversized, {invocation(), text("ok"), done()}});
        provider.before_item = [&](std::size_t attempt, std::size_t item) {
            // Attempts are numbered from 1 and items from 0, the invocation being item 0. If
            // reading stops at item n, the n items before it are recorded and the interrupt makes
            // n + 1 events, which is the size checked below.
            if (attempt == 1) last_read = item;
        };
        Invoke run;
        auto result = run(provider);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), "the answer exceeds the limit of 64 MiB");
        auto recorded = kinds(run.session);
        ASSERT_EQ(recorded.back(), "interrupt");
        EXPECT_EQ(recorded.size(), last_read + 1)
            << "the piece that passed the limit is the last one read, and it is not kept";
        EXPECT_GE(recorded.size(), 64u) << "the answer is kept up to the limit";

        // The same session already holds the large answer, so this succeeds only if the size is
        // counted per attempt and not over the session.
        auto next = run(provider);
        ASSERT_TRUE(next) << next.error().message();
        EXPECT_TRUE(next->completed);
    }
}

// The second list would succeed if it were asked for. That one request was seen shows that a
// stream breaking off is not treated as retryable, and the observer still hears that the
// invocation finished.
TEST(Invocation, AStreamWithoutCompletionFailsWithoutRetry) {
    ScriptedProvider provider({{invocation(), text("half")}, {invocation(), done()}});
    Invoke run;
    auto result = run(provider);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message(), "model response ended without a completion");
    EXPECT_EQ(provider.seen.size(), 1u);
    EXPECT_EQ(run.trace.back(), "invocation_finished");
}

TEST(Invocation, InterruptingTheWaitEndsAfterTheFailedAttempt) {
    ScriptedProvider provider({busy(), {invocation(), done()}});
    Invoke run;
    // The observer reports that its wait was cut short. This is no error: invoke returns a result
    // that is not completed, positioned behind the two events of the failed attempt.
    run.observer.retry = false;
    auto result = run(provider);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->completed);
    EXPECT_EQ(result->position, 2u);
    EXPECT_EQ(provider.seen.size(), 1u);
}

TEST(Invocation, AnInterruptionSeenRightAfterTheWaitEndsLikewise) {
    ScriptedProvider provider({busy(), {invocation(), done()}});
    Invoke run;
    // Here the flag goes up during the wait while `retry` is left alone, so invoke has to ask
    // about interruption once more before it starts the next attempt.
    run.observer.on_backoff = [&] { run.observer.interrupt = true; };
    auto result = run(provider);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->completed);
    EXPECT_EQ(result->position, 2u);
    EXPECT_EQ(provider.seen.size(), 1u);
}

TEST(Invocation, AnInterruptedTurnInvokesNothing) {
    ScriptedProvider provider({{invocation(), done()}});
    Invoke run;
    // One earlier event makes the expected position 1, the end of the session, distinct from a
    // position that was never set.
    korvel::agent::record(run.session, text("earlier"));
    run.observer.interrupt = true;
    auto result = run(provider);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->position, 1u);
    EXPECT_FALSE(result->completed);
    EXPECT_TRUE(provider.seen.empty());
}

TEST(Invocation, AnInterruptionDuringTheStreamDropsTheItemTaken) {
    ScriptedProvider provider({{invocation(), text("a"), text("b"), done()}});
    Invoke run;
    korvel::agent::record(run.session, text("earlier"));
    provider.before_item = [&](std::size_t, std::size_t item) {
        // Item 2 is the text "b". It has been taken from the provider when the interruption is
        // noticed, yet it is neither shown to the observer nor recorded.
        if (item == 2) run.observer.interrupt = true;
    };
    auto result = run(provider);
    ASSERT_TRUE(result);
    EXPECT_EQ(result->position, 1u);
    EXPECT_FALSE(result->completed);
    EXPECT_EQ(kinds(run.session, 1), (std::vector<std::string>{"invocation", "response"}));
    EXPECT_EQ(run.trace,
              (Trace{"recorded invocation", "text a", "recorded response", "invocation_finished"}));
}

// Answers yes only once the completion has been recorded.
struct LateInterruption : TraceObserver {
    using TraceObserver::TraceObserver;
    bool saw_completion = false;
    bool is_interrupted() override { return saw_completion; }
    void recorded(const core::session::Session& session) override {
        // The base call keeps the trace going. The flag is set after the event is in the session,
        // so the interruption is first visible once the completion has been kept.
        TraceObserver::recorded(session);
        saw_completion = kind(session.events.back().second) == "completion";
    }
};

TEST(Invocation, AnInterruptionAtTheCompletionKeepsItButDoesNotComplete) {
    ScriptedProvider provider({{invocation(), text("a"), done()}});
    Trace trace;
    // Invoke, the helper above, holds a plain TraceObserver, so this test calls the function
    // directly with its own observer.
    LateInterruption observer(trace);
    core::session::Session session;
    auto result =
        invoke(provider, {"m", "v"}, session, std::nullopt, {}, observer, [] { return 0; });
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->completed);
    EXPECT_EQ(kinds(session), (std::vector<std::string>{"invocation", "response", "completion"}));
}

TEST(Invocation, StreamsItemsToTheObserverBeforeRecordingThem) {
    ScriptedProvider provider({{invocation(), thinking("plan"), state(), thinking("more"),
                                call("1", "t"), arguments("1", "{}"), text("hi"), done()}});
    Invoke run;
    auto result = run(provider);
    ASSERT_TRUE(result);
    EXPECT_TRUE(result->completed);
    // State and arguments are recorded without a message to the observer. The "\n\n" separates two
    // stretches of thinking that the state broke apart; it is shown but not recorded, as one
    // "recorded response" follows it and "more" together.
    EXPECT_EQ(run.trace,
              (Trace{"recorded invocation", "thinking plan", "recorded response",
                     "recorded response", "thinking \n\n", "thinking more", "recorded response",
                     "tool_requested t", "recorded response", "recorded response", "text hi",
                     "recorded response", "recorded completion", "invocation_finished"}));
    ASSERT_EQ(provider.seen.size(), 1u);
    EXPECT_EQ(provider.seen[0].system, "sys");
    EXPECT_EQ(provider.seen[0].tools, std::vector<std::string>{"t"});
}

}  // namespace
