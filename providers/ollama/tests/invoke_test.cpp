/*
 * Runs `invoke` from end to end against local servers and compares the events pulled from it. The
 * stream opens with an invocation event, and a request is sent only when pulled beyond it.
 * Failures, whether in building the body, in connecting or in the server's answer, arrive as a
 * Completion with an error, while an interruption ends the events without one.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "providers/common/json_text.hpp"
#include "providers/ollama/request.hpp"
#include "providers/ollama/tests/support.hpp"

namespace {

using ::testing::ElementsAre;
using namespace fake;
using namespace std::chrono_literals;

// Shared by the tests; its name and variant give the `ollama/qwen3:8b:on` seen in the invocation
// events.
const core::provider::ModelInfo qwen{"qwen3:8b", "on", 40960, 4096, false, false};

TEST(Invoke, StreamsTheAnswerOfOneChatRequest) {
    OllamaServer server;
    server.on("api/chat", ndjson(fixture("text_usage.ndjson")));
    auto provider = provider_at(server.base());
    auto session = session_of({prompt("hi")});

    auto events = describe(pull_all(provider.invoke(qwen, session, "Be brief.", {}, {})));
    EXPECT_THAT(events, ElementsAre("invocation ollama/qwen3:8b:on", "text Hello", "text  there.",
                                    "completion stop=end_turn model=qwen3:8b [in 70 out 20 cr 30 "
                                    "cw 0 rs 0]"));
    auto sent = server.received("api/chat");
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_EQ(sent[0].method, "POST");
    EXPECT_EQ(sent[0].header("Content-Type"), "application/json");
    EXPECT_EQ(sent[0].header("User-Agent"), "korvel/0.0.87");
    // The expected body is built by `request::body` from the same inputs, so this checks that
    // `invoke` sends that body unchanged, not what the body holds.
    EXPECT_EQ(sent[0].body, provider_common::json_text::compact(
                                *ollama::request::body(qwen, session, "Be brief.", {})));
}

TEST(Invoke, DeliversEveryFailureAsTheCompletion) {
    OllamaServer server;
    server.on("api/chat", {404, R"({"error":"model \"qwen3:8b\" not found"})"});
    auto provider = provider_at(server.base());
    EXPECT_THAT(
        describe(pull_all(provider.invoke(qwen, session_of({prompt("hi")}), {}, {}, {}))),
        ElementsAre(
            "invocation ollama/qwen3:8b:on",
            R"(completion error=api 404 Ollama API returned 404 Not Found: model "qwen3:8b" not found)"));

    // The attachment is refused while the body is built, before anything is sent.
    auto gif = prompt("look", {{"image/gif", {1, 2}}});
    EXPECT_THAT(describe(pull_all(provider.invoke(qwen, session_of({gif}), {}, {}, {}))),
                ElementsAre("invocation ollama/qwen3:8b:on",
                            "completion error=request Ollama does not accept image/gif "
                            "attachments (expected a PNG, JPEG, or WebP image)"));
    // The one request counted is the 404 from the first part of the test.
    EXPECT_EQ(server.received("api/chat").size(), 1u) << "a body that failed sends nothing";

    auto closed = provider_at(fmt::format("http://127.0.0.1:{}", closed_port()));
    auto refused = pull_all(closed.invoke(qwen, session_of({prompt("hi")}), {}, {}, {}));
    ASSERT_EQ(refused.size(), 2u);
    EXPECT_EQ(describe(refused[0]), "invocation ollama/qwen3:8b:on");
    const auto& completion = std::get<core::session::Event::Completion>(refused[1].kind);
    // With no answer received, usage and info keep their default values.
    EXPECT_EQ(completion.usage, core::session::Usage{});
    EXPECT_EQ(completion.info, core::session::ResponseInfo{});
    ASSERT_TRUE(completion.error);
    // The error is nested: Retryable on the outside, with no wait time given, and the Transport
    // error within it.
    const auto* retry =
        std::get_if<core::provider::ModelProviderError::Retryable>(&completion.error->kind);
    ASSERT_NE(retry, nullptr) << describe(*completion.error);
    EXPECT_EQ(retry->after, std::nullopt);
    EXPECT_TRUE(
        std::holds_alternative<core::provider::ModelProviderError::Transport>(retry->error->kind));
    EXPECT_TRUE(completion.error->message().ends_with(
        " (is the server running? start it with `ollama serve`)"))
        << completion.error->message();
}

TEST(Invoke, SendsNothingUntilPulledPastTheInvocation) {
    OllamaServer server;
    server.on("api/chat", ndjson(fixture("text_usage.ndjson")));
    auto provider = provider_at(server.base());
    {
        // One pull takes only the invocation. The inner block then destroys the events before the
        // check, so a request sent on destruction would be noticed too.
        auto events = provider.invoke(qwen, session_of({prompt("hi")}), std::nullopt, {}, {});
        ASSERT_TRUE(events->next());
    }
    EXPECT_TRUE(server.received().empty());
}

TEST(Invoke, AnInterruptionEndsTheEventsWithoutACompletion) {
    // Sends the headers and one chunk but not the closing zero-length chunk, so the client still
    // expects more of the body.
    loopback::RawServer slow([](platform::tcp::Connection& connection) {
        (void)connection.write(
            "HTTP/1.1 200 OK\r\nContent-Type: application/x-ndjson\r\nTransfer-Encoding: "
            "chunked\r\n\r\n");
        // The line feed is a separate literal because `\n` inside a raw string would be two
        // characters. The line is 28 bytes long, so its chunk size is written as `1c`.
        std::string line = R"({"message":{"content":"a"}})"
                           "\n";
        (void)connection.write(fmt::format("{:x}\r\n{}\r\n", line.size(), line));
        loopback::closed_within(connection, 5s);  // then nothing more
    });
    auto provider = provider_at(slow.url(""));
    // Shared by the test, the callback and the thread, so the flag outlives whichever of them ends
    // first.
    auto cancelled = std::make_shared<std::atomic<bool>>(false);
    auto events = provider.invoke(qwen, session_of({prompt("hi")}), std::nullopt, {},
                                  [cancelled] { return cancelled->load(); });
    ASSERT_TRUE(events->next());
    auto first = events->next();
    ASSERT_TRUE(first);
    EXPECT_EQ(describe(*first), "text a");
    // Sets the flag 100 ms later, when the pull below should already be waiting for data.
    std::thread interrupter([cancelled] {
        std::this_thread::sleep_for(100ms);
        cancelled->store(true);
    });
    auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(events->next());
    interrupter.join();
    // Less than the 5 s for which the server waits, so it was the flag that ended the pull and not
    // a closed connection.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 3s);
    // The end is lasting: a further pull gives no late Completion either.
    EXPECT_FALSE(events->next());
    events.reset();
}

}  // namespace
