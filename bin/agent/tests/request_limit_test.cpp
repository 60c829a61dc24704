// Sessions whose history outgrew what the service takes: a service that refuses bodies past its
// limit with 413 gets every request within it, on the next prompt and on a compaction, and the
// session goes on.

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "bin/agent/compaction.hpp"
#include "bin/agent/loop.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/tests/fakes.hpp"
#include "bin/run/tests/answers.hpp"
#include "providers/anthropic/tests/fake_api.hpp"

namespace {

using namespace agent_test;

// The Messages API with a body limit, as the real one refuses what passes it.
struct LimitedApi {
    // The check sees each body before the scripted answer is used. It returns nothing to let that
    // answer go out, or a 413 in its place.
    explicit LimitedApi(std::uint64_t limit) : limit(limit) {
        api.check_messages([this](const std::string& body) -> std::optional<fake::Answer> {
            // The sizes are written while requests are served and read by the test at the end, so
            // both sides take this lock.
            std::lock_guard lock(mutex);
            sizes.push_back(body.size());
            // A body of exactly the limit still passes, which matches the "at most" comparison
            // made at the end of a row.
            if (body.size() <= this->limit) return std::nullopt;
            ++refused;
            return fake::Answer{413, R"({"type":"error","error":{"type":"request_too_large",)"
                                     R"("message":"Request exceeds the maximum size"}})"};
        });
    }

    std::uint64_t limit;
    std::mutex mutex;
    fake::AnthropicApi api;
    std::vector<std::size_t> sizes;  // of every Messages body, in order
    std::atomic<int> refused{0};
};

// Streams one complete tool call: the block opens with an empty input, and the arguments follow as
// JSON text in a single delta. Calls in one answer need different indexes and ids.
std::string tool_use(int index, const std::string& id, const nlohmann::json& arguments) {
    using answers::event;
    return event("content_block_start", {{"type", "content_block_start"},
                                         {"index", index},
                                         {"content_block",
                                          {{"type", "tool_use"},
                                           {"id", id},
                                           {"name", "write"},
                                           {"input", nlohmann::json::object()}}}}) +
           event("content_block_delta",
                 {{"type", "content_block_delta"},
                  {"index", index},
                  {"delta", {{"type", "input_json_delta"}, {"partial_json", arguments.dump()}}}}) +
           event("content_block_stop", {{"type", "content_block_stop"}, {"index", index}});
}

// Streams a thinking block whose signature comes in a delta of its own. It takes index 0, so
// whatever follows in the same answer must start at 1.
std::string signed_thinking(const std::string& signature) {
    using answers::event;
    return event("content_block_start",
                 {{"type", "content_block_start"},
                  {"index", 0},
                  {"content_block", {{"type", "thinking"}, {"thinking", ""}}}}) +
           event("content_block_delta",
                 {{"type", "content_block_delta"},
                  {"index", 0},
                  {"delta", {{"type", "thinking_delta"}, {"thinking", "hmm"}}}}) +
           event("content_block_delta",
                 {{"type", "content_block_delta"},
                  {"index", 0},
                  {"delta", {{"type", "signature_delta"}, {"signature", signature}}}}) +
           event("content_block_stop", {{"type", "content_block_stop"}, {"index", 0}});
}

// What the model answers to the first prompt, past the limit in one way, and the answers the turn
// then needs: after tool calls, one more request carries their results.
struct Row {
    std::string name;
    std::uint64_t limit;
    // The limit is passed in so that the sizes of the answers grow with it.
    std::function<std::vector<std::string>(std::uint64_t limit)> answers;
    std::uint64_t tool_output = 0;  // the size of what the tool returns
};

// Uses 64 KiB pieces for about five quarters of the limit. For 4,000,000 that is 61 whole pieces,
// times 5 / 4 gives 76, or 4,980,736 bytes: past the limit even with the rounding down.
std::vector<std::string> long_answer(std::uint64_t limit) {
    std::vector<std::string> pieces(limit / (64 << 10) * 5 / 4, std::string(64 << 10, 'a'));
    return {answers::text(pieces)};
}

// Here the visible text is tiny and the signature alone is 5,000,000 bytes for a limit of
// 4,000,000, so shortening the text could not make the next request fit.
std::vector<std::string> long_signature(std::uint64_t limit) {
    return {answers::start() + signed_thinking(std::string(limit * 5 / 4, 'A')) +
            answers::text_block(1, {"thought it over"}) + answers::stop("end_turn")};
}

// Each call carries a quarter of the limit and would fit alone; six of them make one and a half
// times the limit. The second answer ends the turn once the results have been sent.
std::vector<std::string> six_calls(std::uint64_t limit) {
    std::string calls;
    for (int i = 0; i < 6; ++i)
        calls += tool_use(i, "call_" + std::to_string(i),
                          {{"content", std::string(limit / 4, 'c')}, {"path", "f"}});
    return {answers::start() + calls + answers::stop("tool_use"), answers::text({"written"})};
}

// The limit is unused because the call itself is small; the size comes from the tool_output of the
// row.
std::vector<std::string> one_call(std::uint64_t) {
    return {answers::tool_call("call_0", "write", {{"path", "f"}}), answers::text({"read"})};
}

// Plays one session of three steps: a turn that makes the history too large, then a second prompt
// or a compaction, then a last turn. The answers must be queued in just that order.
void run_row(const Row& row, bool compact) {
    SCOPED_TRACE(row.name + (compact ? ", then /compact" : ", then the next prompt"));
    LimitedApi service(row.limit);
    auto scripted = row.answers(row.limit);
    // One request for each scripted answer, one for the second step and one for the last turn. For
    // the six calls that is 2 + 2 = 4.
    std::size_t requests = scripted.size() + 2;
    for (auto& answer : scripted)
        service.api.on_messages(fake::stream_of(std::move(answer)));
    scripted.clear();
    service.api.on_messages(fake::stream_of(answers::text({compact ? "the summary" : "more"})));
    service.api.on_messages(fake::stream_of(answers::text({"goes on"})));

    // The provider is told the same limit that the service enforces, so it has to shorten requests
    // itself before sending them.
    auto provider =
        fake::provider_for(service.api, fake::logged_in_store()).with_request_limit(row.limit);
    // A listing without a context window: tool outcomes are cut in bytes all the same.
    core::provider::ModelInfo model{"claude-test", "default"};
    Trace trace;
    TraceObserver observer{trace};
    ToolScript script;
    if (row.tool_output != 0)
        script.outcome =
            ToolOutcome::Output{{core::session::Content::Text{std::string(row.tool_output, 'r')}}};
    korvel::agent::Tools tools{std::make_shared<FakeTool>("write", trace, script)};
    core::session::Session session;
    // The prompt is recorded first, because the run takes its input from the session. A failed
    // ASSERT in here leaves only the lambda, not the whole row.
    auto turn = [&](std::string text) {
        korvel::agent::record(session,
                              korvel::agent::prompt("anthropic", model, std::nullopt, text, {}));
        auto ran = korvel::agent::run(provider, model, session, std::nullopt, tools, observer);
        ASSERT_TRUE(ran) << ran.error().message();
        EXPECT_FALSE(*ran);
    };

    turn("go");
    if (compact) {
        auto compaction = korvel::agent::compaction::compact(
            provider, "anthropic", model, session, std::nullopt, tools, std::nullopt, observer);
        ASSERT_TRUE(compaction) << compaction.error().message();
        // The result has two layers: the outer one tells of an error, the inner one may hold no
        // event. Both must be checked before the event is read.
        ASSERT_TRUE(*compaction);
        EXPECT_EQ(std::get<Event::Compaction>((*compaction)->kind).summary, "the summary");
        // The compaction hands its event back, and recording it is the caller's part; the last
        // turn then builds its request from a session that includes it.
        korvel::agent::record(session, std::move(**compaction));
    } else {
        turn("more");
    }
    turn("and on");

    std::lock_guard lock(service.mutex);
    EXPECT_EQ(service.refused, 0);
    for (std::size_t size : service.sizes)
        EXPECT_LE(size, row.limit);
    // The exact count rules out hidden repeats, such as a request that was sent again after a
    // failure.
    EXPECT_EQ(service.sizes.size(), requests);
}

// Runs each row on both paths with fresh state, since the next prompt and the compaction build
// their requests separately. The small limit keeps the bodies to a few megabytes.
TEST(RequestLimit, EveryRequestFitsAndTheSessionGoesOn) {
    constexpr std::uint64_t small = 4'000'000;
    const std::vector<Row> rows{
        {"an answer past the limit", small, long_answer},
        {"a signature past the limit", small, long_signature},
        {"six calls that together pass the limit", small, six_calls},
        {"a tool result past the limit with no known window", small, one_call, small * 5 / 4},
    };
    for (const auto& row : rows) {
        run_row(row, false);
        run_row(row, true);
    }
}

// As the real service refuses a 40 MiB answer sent back.
TEST(RequestLimit, AFortyMebibyteAnswerFitsTheMessagesApi) {
    run_row({"a 40 MiB answer", provider_common::request_limit::anthropic,
             [](std::uint64_t) {
                 return std::vector<std::string>{
                     answers::text(std::vector<std::string>(640, std::string(64 << 10, 'a')))};
             }},
            false);
}

}  // namespace

namespace {

// A service that takes less than the provider assumes: its refusal says what to do.
TEST(RequestLimit, ARefusalForSizeSaysWhatToDo) {
    // The service takes 1,000,000 bytes while the provider is set to 4,000,000. The answer of
    // 2,000,000 lies between the two, so the provider sends it back whole and gets the 413.
    LimitedApi service(1'000'000);
    // One answer is enough: the second request is refused by its size before an answer is needed.
    service.api.on_messages(fake::stream_of(answers::text({std::string(2'000'000, 'a')})));
    auto provider =
        fake::provider_for(service.api, fake::logged_in_store()).with_request_limit(4'000'000);
    core::provider::ModelInfo model{"claude-test", "default"};
    Trace trace;
    TraceObserver observer{trace};
    core::session::Session session;
    for (std::string text : {"go", "more"}) {
        korvel::agent::record(session,
                              korvel::agent::prompt("anthropic", model, std::nullopt, text, {}));
        auto ran = korvel::agent::run(provider, model, session, std::nullopt, {}, observer);
        // The first request holds only the short prompt and must succeed; the large answer enters
        // the history there and makes the second one fail.
        if (text == "go") {
            ASSERT_TRUE(ran) << ran.error().message();
            continue;
        }
        ASSERT_FALSE(ran);
        EXPECT_EQ(ran.error().message(),
                  "Anthropic API returned 413 Payload Too Large: Request exceeds the maximum size. "
                  "The request is larger than the service takes: run /compact to shorten the "
                  "conversation, or start a new session");
    }
}

}  // namespace
