/*
 * Runs invoke() against a local fake service and compares the events it delivers with the requests
 * the service received. The events are pulled: the first is the invocation, and the request goes
 * out only when the next one is asked for. Failures arrive as a completion event that carries the
 * error, while cancellation ends the sequence without one. Most tests drain the whole sequence
 * with pull_all; the last two call next() themselves because the timing matters.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "providers/openrouter/body.hpp"
#include "providers/openrouter/openrouter.hpp"
#include "providers/openrouter/tests/describe.hpp"
#include "providers/openrouter/tests/support.hpp"

namespace {

using ::testing::ElementsAre;
using namespace fake;
using namespace std::chrono_literals;

// Name and variant reappear in the first event as "openrouter/anthropic/claude-sonnet-4:high".
const core::provider::ModelInfo sonnet{
    "anthropic/claude-sonnet-4", "high", 200000, 64000, false, false};

const core::extension::tool::ToolInfo fs_read{
    "fs_read", "Read a file",
    nlohmann::json::parse(R"({"type":"object","properties":{"path":{"type":"string"}}})")};

TEST(Invoke, TurnsTheStreamedChoicesIntoEvents) {
    OpenRouterApi api;
    api.on("chat/completions", stream_of(fixture("interleaved.sse")));
    auto provider = provider_for(api, logged_in_store());
    auto session = session_of({prompt("Read a.txt and b.txt")});

    auto events = describe(pull_all(provider.invoke(sonnet, session, "Be brief.", {fs_read}, {})));
    // The two thinking events "Let me think" and " about it." are joined here into the text of one
    // detail.
    const std::string first =
        R"({"format":"anthropic-claude-v1","index":0,"signature":"sig-1","text":"Let me think about it.","type":"reasoning.text"})";
    const std::string second =
        R"({"format":"anthropic-claude-v1","index":1,"signature":"sig-2","text":"Now the files.","type":"reasoning.text"})";
    // Each state holds the full list so far, not just what is new: the second repeats the first
    // detail and adds the next. It is queued before the tool calls, as it is before text.
    EXPECT_THAT(
        events,
        ElementsAre("invocation openrouter/anthropic/claude-sonnet-4:high", "thinking Let me think",
                    "thinking  about it.", "state openrouter [" + first + "]",
                    "text I will read both files.", "thinking Now the files.",
                    "state openrouter [" + first + "," + second + "]", "call call_a fs_read",
                    R"(arguments call_a {"path":"a.txt"})", "call call_b fs_read",
                    R"(arguments call_b {"path":"b.txt"})",
                    "completion stop=tool_use model=anthropic/claude-sonnet-4 id=gen-42 "
                    "[in 200 out 80 cr 1000 cw 0 rs 30 cost 0.0042]"));

    auto sent = api.received("chat/completions");
    // An ASSERT, because the lines below read sent[0].
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Accept"), "text/event-stream");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("Authorization"), "Bearer sk-or-test");
    EXPECT_EQ(sent[0].header("User-Agent"), "korvel/0.0.87");
    // The expected body is built from the same inputs, so this checks that invoke() sends that
    // body unchanged, not what the body contains.
    EXPECT_EQ(sent[0].body, *openrouter::body(sonnet, session, "Be brief.", {fs_read}));
}

TEST(Invoke, DeliversEveryFailureAsTheCompletion) {
    struct Case {
        std::string name;
        std::shared_ptr<core::store::Store> store;
        std::vector<core::session::Event> events;
        // Without a value no answer is registered, and the case expects that no request is made.
        std::optional<Answer> answer;
        std::string completion;
    };
    // The first two cases fail before anything is sent. The 503 becomes retryable, and its message
    // takes in both the service's text and the request ID from the header. In the last case status
    // 200 is not enough: the content type is wrong, so the answer is rejected and its body quoted.
    const std::vector<Case> cases = {
        {"empty session",
         logged_in_store(),
         {},
         std::nullopt,
         "completion error=request cannot invoke an OpenRouter model with an empty session"},
        {"not logged in",
         fake::memory_store(),
         {prompt("hi")},
         std::nullopt,
         "completion error=config not logged in to OpenRouter"},
        {"error status",
         logged_in_store(),
         {prompt("hi")},
         Answer{503,
                R"({"error":{"message":"down"}})",
                "application/json",
                {{"x-request-id", "req-5"}}},
         "completion error=retryable api 503 OpenRouter API returned 503 Service Unavailable: "
         "down (request ID: req-5)"},
        {"no event stream",
         logged_in_store(),
         {prompt("hi")},
         Answer{200, R"({"choices":[]})", "application/json", {}},
         "completion error=response OpenRouter returned application/json instead of an event "
         R"(stream: {"choices":[]})"},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh service, so the request counts do not add up across cases.
        OpenRouterApi api;
        if (c.answer) api.on("chat/completions", *c.answer);
        auto provider = provider_for(api, c.store);
        auto events =
            describe(pull_all(provider.invoke(sonnet, session_of(c.events), "S", {}, {})));
        // Even a call that fails at once delivers its invocation first, so the failure can be
        // matched to a model.
        EXPECT_THAT(events, ElementsAre("invocation openrouter/anthropic/claude-sonnet-4:high",
                                        c.completion))
            << c.name;
        EXPECT_EQ(api.received("chat/completions").size(), c.answer ? 1u : 0u) << c.name;
    }
}

TEST(Invoke, SendsNothingUntilPulledPastTheInvocation) {
    OpenRouterApi api;
    api.on("chat/completions", stream_of("data: [DONE]\n\n"));
    auto provider = provider_for(api, logged_in_store());
    {
        // The inner scope destroys the events before the check, so giving them up early must not
        // send the request either.
        auto events = provider.invoke(sonnet, session_of({prompt("hi")}), std::nullopt, {}, {});
        ASSERT_TRUE(events->next());
    }
    EXPECT_TRUE(api.received().empty());
}

TEST(Invoke, StopsWaitingForTheServiceOnceCancelled) {
    // The server holds the connection without answering. Its 5 s wait is longer than the 3 s limit
    // below, so a call that waited for the server to give up would fail the test.
    loopback::RawServer stalled([](platform::tcp::Connection& connection) {
        loopback::closed_within(connection, 5s);  // never answers
    });
    auto provider = openrouter::OpenRouter::with_endpoints(
        logged_in_store(), {stalled.url("/api/v1"), "http://127.0.0.1/auth"});
    ASSERT_TRUE(provider);
    // Shared by the callback and the thread, and atomic because one reads it while the other
    // writes.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto events = provider->invoke(sonnet, session_of({prompt("hi")}), std::nullopt, {},
                                   [cancelled] { return cancelled->load(); });
    ASSERT_TRUE(events->next());
    std::thread interrupter([cancelled] {
        // The delay lets next() get as far as waiting for the service before the flag is set.
        std::this_thread::sleep_for(100ms);
        cancelled->store(true);
    });
    auto start = std::chrono::steady_clock::now();
    // A cancelled call ends with no event at all, not with a completion that carries an error.
    EXPECT_FALSE(events->next());
    // Joined before the test ends, since destroying a thread that is still joinable terminates the
    // program.
    interrupter.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    events.reset();
}

}  // namespace
