/*
 * Runs compact against a scripted provider and checks the compaction event it returns, what the
 * provider was sent and that the session is left untouched. A fixture builds a session with one
 * finished turn and calls compact with mostly fixed arguments; the tests vary the script, the
 * focus or the interruption. Three results are told apart: an event, an error, and a success that
 * holds nothing.
 */
#include <gtest/gtest.h>

#include <limits>

#include "bin/agent/compaction.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"

namespace {

using namespace agent_test;
using korvel::agent::compaction::compact;
using korvel::agent::compaction::instruction;

// observer keeps a reference to trace, so trace is declared first; members are built in that
// order.
struct Compaction {
    Trace trace;
    TraceObserver observer{trace};
    core::session::Session session;

    Compaction() {
        korvel::agent::record(session,
                              korvel::agent::prompt("fake", {"m", "v"}, "sys", "fix it", {}));
        korvel::agent::record(session, invocation());
        korvel::agent::record(session, text("fixed"));
        korvel::agent::record(session, done());
    }

    core::Result<std::optional<Event>> operator()(ScriptedProvider& provider,
                                                  std::optional<std::string> focus = {}) {
        // Tool activity goes to a trace of its own, which must outlive tools because the fake tool
        // refers to it.
        Trace tools_trace;
        korvel::agent::Tools tools{std::make_shared<FakeTool>("t", tools_trace)};
        return compact(provider, "fake", {"m", "v"}, session, "base", tools, focus, observer);
    }
};

// reasoning is fixed at 1, so its total shows how many usages were added up.
core::session::Usage usage(std::uint64_t input, std::uint64_t output, std::optional<double> cost) {
    core::session::Usage u;
    u.input = input;
    u.output = output;
    u.reasoning = 1;
    u.cost = cost;
    return u;
}

TEST(Compaction, SummarisesOnACopy) {
    auto store = std::make_shared<FailingStore>(0);
    UseStore use(store);
    Compaction compaction;
    // The identifier is set after the fixture has recorded its events, so the store has seen no
    // append before compact runs.
    compaction.session.id = store->create_session()->id;
    auto before = compaction.session.events.size();

    ScriptedProvider provider({{invocation(), text("\n\n  The summary. "), text("\n"), done()}});
    auto result = compaction(provider);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(*result);
    const auto& event = std::get<Event::Compaction>((*result)->kind);
    EXPECT_EQ(event.summary, "The summary.");
    EXPECT_EQ(event.provider, "fake");
    EXPECT_EQ(event.model, "m");
    EXPECT_EQ(event.variant, "v");

    EXPECT_EQ(compaction.session.events.size(), before);
    // A summarising turn recorded in the stored session would show here as appends.
    EXPECT_EQ(store->appends, 0);
    ASSERT_EQ(provider.seen.size(), 1u);
    EXPECT_EQ(provider.seen[0].prompt, instruction);
    // "sys" comes from the prompt recorded in the fixture and follows the base.
    EXPECT_EQ(provider.seen[0].system, "base\n\n---\n\nsys");
    EXPECT_EQ(provider.seen[0].tools, std::vector<std::string>{"t"});
    // Pins the length of the instruction, so an edit that changes it has to change this number.
    EXPECT_EQ(instruction.size(), 452u);
}

TEST(Compaction, AFocusIsAddedWhenNotBlank) {
    for (auto [focus, expected] : std::vector<std::pair<std::optional<std::string>, std::string>>{
             {"   ", std::string(instruction)},
             {std::nullopt, std::string(instruction)},
             {"  the tests \n",
              std::string(instruction) + "\n\nFocus the summary on: the tests"}}) {
        Compaction compaction;
        ScriptedProvider provider({{invocation(), text("s"), done()}});
        ASSERT_TRUE(compaction(provider, focus));
        EXPECT_EQ(provider.seen.at(0).prompt, expected);
    }
}

TEST(Compaction, UsageAddsUpOverEveryAttempt) {
    Compaction compaction;
    // The first attempt fails after "half", whose text is dropped while its usage stays: input 10
    // + 20, output 1 + 2 + 3, reasoning 1 for each of three usages. The cost sums those that have
    // one, 0.5 + 0.25.
    ScriptedProvider provider(
        {{invocation(), text("half", usage(10, 1, std::nullopt)), failed(retryable("busy"))},
         {invocation(), text("whole", usage(20, 2, 0.5)), done(usage(0, 3, 0.25))}});
    auto result = compaction(provider);
    ASSERT_TRUE(result) << result.error().message();
    ASSERT_TRUE(*result);
    const auto& event = std::get<Event::Compaction>((*result)->kind);
    EXPECT_EQ(event.summary, "whole");
    EXPECT_EQ(event.usage.input, 30u);
    EXPECT_EQ(event.usage.output, 6u);
    EXPECT_EQ(event.usage.reasoning, 3u);
    EXPECT_EQ(event.usage.cost, 0.75);

    // Counts from the provider that would wrap stay at the largest.
    constexpr auto most = std::numeric_limits<std::uint64_t>::max();
    // most - 5 + 10 and most + 1 both exceed 64 bits, while reasoning, 1 + 1, still adds up.
    ScriptedProvider huge({{invocation(), text("s", usage(most - 5, most, std::nullopt)),
                            done(usage(10, 1, std::nullopt))}});
    auto summed = compaction(huge);
    ASSERT_TRUE(summed && *summed);
    const auto& large = std::get<Event::Compaction>((*summed)->kind).usage;
    EXPECT_EQ(large.input, most);
    EXPECT_EQ(large.output, most);
    EXPECT_EQ(large.reasoning, 2u);
}

TEST(Compaction, Failures) {
    struct Case {
        std::vector<Event> attempt;
        std::string message;
    };
    std::vector<Case> cases{
        {{invocation(), call("1", "t"), done()}, "the model returned no summary"},
        {{invocation(), text("  \n"), done()}, "the model returned no summary"},
        {{text("orphan"), done()}, "the response has no invocation"},
        {{invocation(), failed(core::provider::ModelProviderError::Api{401, "denied"})}, "denied"},
    };
    for (const auto& c : cases) {
        Compaction compaction;
        // One attempt is scripted, so a retry would end in "no attempt is scripted" and not in the
        // expected message.
        ScriptedProvider provider({c.attempt});
        auto result = compaction(provider);
        ASSERT_FALSE(result);
        EXPECT_EQ(result.error().message(), c.message);
    }
}

TEST(Compaction, AnInterruptionGivesNothing) {
    Compaction compaction;
    auto before = compaction.session.events.size();
    ScriptedProvider provider({{invocation(), text("s"), done()}});
    provider.before_item = [&](std::size_t, std::size_t item) {
        // Item 1 is the text, so the interruption arises after the invocation and before any text
        // is received.
        if (item == 1) compaction.observer.interrupt = true;
    };
    auto result = compaction(provider);
    ASSERT_TRUE(result);
    EXPECT_FALSE(*result);
    EXPECT_EQ(compaction.session.events.size(), before);
}

}  // namespace
