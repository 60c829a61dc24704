// The Kimi provider against a loopback fake: set-up, listing, login, the request body, the
// failures of the exchange and the decoding of its streamed answers.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/env.hpp"
#include "providers/common/chat/tests/pieces.hpp"
#include "providers/common/chat/tests/support.hpp"
#include "providers/kimi/conversion.hpp"
#include "providers/kimi/kimi.hpp"
#include "providers/kimi/stream.hpp"
#include "providers/openrouter/tests/describe.hpp"

namespace {

using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using namespace chat_fake;
using core::provider::LoginMethod;
using core::session::StopReason;
using Error = core::provider::ModelProviderError;

// The shortest answer that ends normally, for tests that look only at the request.
const std::string done =
    "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]}\n\ndata: [DONE]\n\n";

std::string transcript() {
    return loopback::fixture(KIMI_FIXTURES, "kimi_tools.sse");
}

// A provider that talks to the fake, with a saved key unless `with_key` is false. The fake must
// outlive the requests made through it.
kimi::Kimi provider_at(const Api& api, bool with_key = true) {
    auto provider =
        kimi::Kimi::with_base_url(with_key ? logged_in("kimi") : memory_store(), api.base());
    EXPECT_TRUE(provider);
    return std::move(*provider);
}

// The body that the provider sends for the session.
nlohmann::json sent_body(const core::session::Session& session, std::string variant = "default",
                         const std::vector<core::extension::tool::ToolInfo>& tools = {}) {
    // The answer is queued before the call, and the events are pulled to the end so that the
    // exchange is over when the recorded request is read. Exactly one request is expected; with
    // none, a null JSON value comes back, so the caller's comparison fails instead of indexing an
    // empty list.
    Api api;
    api.on("chat/completions", stream_of(done));
    fake::pull_all(provider_at(api).invoke({"kimi-test", std::move(variant)}, session, std::nullopt,
                                           tools, {}));
    auto sent = api.received("chat/completions");
    EXPECT_EQ(sent.size(), 1u);
    return sent.empty() ? nlohmann::json() : nlohmann::json::parse(sent[0].body);
}

TEST(Kimi, TakesItsBaseUrlFromTheEnvironment) {
    struct Case {
        std::optional<std::string> value;
        std::string base;  // or the error
    };
    const std::vector<Case> cases = {
        {std::nullopt, "https://api.moonshot.ai/v1"},
        {" http://127.0.0.1:9/v1// ", "http://127.0.0.1:9/v1"},
        {" // ", "Kimi base URL cannot be empty"},
    };
    for (const auto& c : cases) {
        platform::env::set("KIMI_BASE_URL", c.value);
        auto provider = kimi::Kimi::from_env(memory_store());
        EXPECT_EQ(provider ? provider->base_url() : provider.error().message(), c.base);
    }
    // The environment belongs to the whole process, so the variable is cleared again for the tests
    // that follow.
    platform::env::set("KIMI_BASE_URL", std::nullopt);
}

TEST(Kimi, ListsTrimmedIdsWithTheirContextLength) {
    Api api;
    // Three entries give two rows: the blank id is skipped, " kimi-k2 " is trimmed, and its null
    // context length is accepted as unknown.
    api.on("models", {200, R"({"object":"list","data":[{"id":"  "},
        {"id":" kimi-k2 ","context_length":null},{"id":"kimi-k2.6","context_length":131072}]})"});
    auto models = provider_at(api).list_models();
    ASSERT_TRUE(models) << models.error().message();
    std::vector<std::string> rows;
    // An unknown context window is printed as 0 to keep the rows comparable as text.
    for (const auto& model : *models)
        rows.push_back(fmt::format("{}:{} {}", model.name, model.variant,
                                   model.context_window ? *model.context_window : 0));
    EXPECT_THAT(rows, ElementsAre("kimi-k2:default 0", "kimi-k2.6:default 131072"));
    EXPECT_EQ(api.received()[0].header("Authorization"), "Bearer sk-test");

    struct Case {
        Answer answer;
        std::string error;
    };
    // The first two answers fail by status, the last two by content. The 404 carries the service's
    // message and request ID. The 500 has no body and a request ID outside ASCII, so its message
    // shows neither, but it is marked retryable. The columns point into the body: 13 is the
    // closing brace of `{"models":[]}`, and 38 is the last digit of `-1`.
    const std::vector<Case> failures = {
        {{404,
          R"({"error":{"message":"model list not found","type":"not_found"}})",
          "application/json",
          {{"msh-request-id", "msh-7"}}},
         "api 404 Kimi API returned 404 Not Found: model list not found (request ID: msh-7)"},
        {{500, "", "text/plain", {{"msh-request-id", "r\xc3\xa9q"}}},
         "retryable api 500 Kimi API returned 500 Internal Server Error"},
        {{200, R"({"models":[]})"},
         "response invalid Kimi response: missing field `data` at line 1 column 13"},
        {{200, R"({"data":[{"id":"a","context_length":-1}]})"},
         "response invalid Kimi response: invalid value: integer `-1`, expected u64 at line 1 "
         "column 38"},
    };
    for (const auto& c : failures) {
        // Each case has its own fake, so no answer or recorded request carries over from the one
        // before.
        Api failing;
        failing.on("models", c.answer);
        auto listed = provider_at(failing).list_models();
        ASSERT_FALSE(listed);
        EXPECT_EQ(fake::describe(listed.error()), c.error);
    }
}

TEST(Kimi, SavesOnlyAKeyThatTheServiceAccepts) {
    Api api;
    // The answers are used in the order they are queued: the first login meets the 401, the second
    // the 200. An empty model list is enough to accept a key.
    api.on("models", {401, R"({"error":{"message":"Invalid Authentication"}})"});
    api.on("models", {200, R"({"data":[]})"});
    auto store = memory_store();
    auto provider = kimi::Kimi::with_base_url(store, api.base());
    ASSERT_TRUE(provider);

    auto refused = provider->login("api-key", LoginMethod::Secret{"sk-bad"});
    ASSERT_TRUE(refused);
    // The first item comes before the verdict on the key; only the next pull reports the refusal.
    ASSERT_TRUE((*refused)->next());
    auto failure = (*refused)->next();
    // Two layers are checked: the iterator must yield an item, and that item must hold an error.
    ASSERT_TRUE(failure && !*failure);
    EXPECT_EQ(failure->error().message(),
              "Kimi API returned 401 Unauthorized: Invalid Authentication");
    // The outer dereference unwraps the store's result; the credential inside must be absent, as a
    // refused key is not saved.
    EXPECT_FALSE(*store->load_credential("kimi", std::nullopt));

    auto accepted = provider->login("api-key", LoginMethod::Secret{" sk-good "});
    ASSERT_TRUE(accepted);
    ASSERT_TRUE((*accepted)->next());
    // The end of the iteration, with no error item, is what success looks like. The key is in the
    // store by then, with the blanks around " sk-good " removed.
    EXPECT_FALSE((*accepted)->next());
    auto saved = store->load_credential("kimi", std::nullopt);
    ASSERT_TRUE(saved && *saved);
    EXPECT_EQ(std::get<core::provider::Credential::ApiToken>((*saved)->kind).token, "sk-good");

    // An unknown method and a blank key are refused by `login` itself, before there is an iterator
    // to pull. No further answer is queued for them.
    EXPECT_EQ(provider->login("oauth", LoginMethod::Secret{"k"}).error().message(),
              "unknown Kimi login method `oauth` (available: api-key)");
    EXPECT_EQ(provider->login("api-key", LoginMethod::Secret{"  "}).error().message(),
              "Kimi API key cannot be empty");
}

TEST(Kimi, SendsTheSessionAsItsSortedBody) {
    const core::extension::tool::ToolInfo tool{"fs_read", "Read a file",
                                               nlohmann::json::parse(R"({"type":"object"})"), true};
    // The history covers three kinds of answer. The first has thinking, text and a call, which
    // share one assistant message, followed by the tool's result. The second has thinking alone
    // and leaves no message. The third was cut off at the token limit after some text, so it comes
    // last with `partial` set, for the model to continue.
    auto session = fake::session_of({
        prompt("Read a.txt"),
        invocation("kimi"),
        thinking("Plan."),
        text("Reading."),
        call("c1", "fs_read"),
        arguments("c1", R"({"path":"a.txt"})"),
        completed(std::nullopt, StopReason::of(StopReason::Kind::ToolUse)),
        result("c1", "alpha"),
        invocation("kimi"),
        thinking("Only thinking."),
        completed(),
        prompt("Go on"),
        invocation("kimi"),
        text("Part one"),
        completed(Error::Response{"cut off"}, StopReason::of(StopReason::Kind::MaxTokens)),
    });
    // The variant "high" becomes `reasoning_effort`, and the session's ID "s1" becomes
    // `prompt_cache_key`.
    auto body = sent_body(session, "high", {tool});
    EXPECT_EQ(body, nlohmann::json::parse(R"({
        "messages":[
            {"content":"Read a.txt","role":"user"},
            {"content":"Reading.","reasoning_content":"Plan.","role":"assistant","tool_calls":[
                {"function":{"arguments":"{\"path\":\"a.txt\"}","name":"fs_read"},"id":"c1",
                 "type":"function"}]},
            {"content":"alpha","role":"tool","tool_call_id":"c1"},
            {"content":"Go on","role":"user"},
            {"content":"Part one","partial":true,"role":"assistant"}],
        "model":"kimi-test","prompt_cache_key":"s1","reasoning_effort":"high","stream":true,
        "stream_options":{"include_usage":true},
        "tools":[{"function":{"description":"Read a file","name":"fs_read",
                  "parameters":{"type":"object"},"strict":true},"type":"function"}]})"))
        << "thinking alone gives no message";
}

TEST(Kimi, ContinuesAnythingButTextWithThePromptAndNamesOnlySavedSessions) {
    // The answer broke off in a tool call with no text to continue, so it is dropped and the
    // request ends with the prompt. The empty last argument stands for a session that is not
    // saved, which gets no cache key.
    auto draft = fake::session_of({prompt("hi"), invocation("kimi"), call("c1", "fs_read"),
                                   completed(Error::Response{"cut"}, std::nullopt)},
                                  "");
    auto body = sent_body(draft, "");
    EXPECT_FALSE(body.contains("prompt_cache_key"));
    EXPECT_EQ(body["reasoning_effort"], "") << "only exactly \"default\" sends none";
    EXPECT_EQ(body["messages"], nlohmann::json::parse(R"([{"content":"hi","role":"user"}])"));

    // This answer completed without an error, so its call is kept. The arguments `{"path":` are
    // not complete JSON and are sent as `{}`, and the missing result is filled in with an error,
    // so that the call does not stand unanswered.
    auto called = fake::session_of({prompt("hi"), invocation("kimi"), call("c1", "fs_read"),
                                    arguments("c1", R"({"path":)"), completed()});
    EXPECT_EQ(sent_body(called)["messages"], nlohmann::json::parse(R"([
        {"content":"hi","role":"user"},
        {"content":"","role":"assistant","tool_calls":[
            {"function":{"arguments":"{}","name":"fs_read"},"id":"c1","type":"function"}]},
        {"content":"{\"error\":\"korvel ended before the tool finished\"}","role":"tool",
         "tool_call_id":"c1"}])"))
        << "a call that no result answers is answered as not run";

    Api api;
    // A title adds no message, so there is nothing to send even though a system prompt is given.
    // The failure arrives as a completion after the usual invocation event, and the fake must have
    // seen no request.
    auto events = fake::describe(fake::pull_all(provider_at(api).invoke(
        {"k", "default"}, fake::session_of({Event::Title{"t", std::nullopt}}), "S", {}, {})));
    EXPECT_THAT(events, ElementsAre("invocation kimi/k:default",
                                    "completion error=request cannot invoke a Kimi model with an "
                                    "empty session"));
    EXPECT_TRUE(api.received().empty());
}

// Runs one recorded answer through the whole provider and then through the decoder alone; both
// must give the same events.
TEST(Kimi, StreamsTheAnswerWithTheRequestIdOfItsHeader) {
    // The input count excludes cached tokens: `in`, `cr` and `cw` are separate shares of the
    // prompt, here 50, 30 and 20 of 100. The two calls keep their own arguments, matched by ID.
    const std::vector<std::string> expected = {
        "invocation kimi/kimi-test:default",
        "thinking Looking at ",
        "thinking the files.",
        "text I will read ",
        "call call_a fs_read",
        "call call_b fs_read",
        R"(arguments call_a {"path":"a.txt"})",
        R"(arguments call_b {"path":"b.txt"})",
        "completion stop=tool_use model=kimi-test id=msh-1 [in 50 out 8 cr 30 cw 20 rs 3]",
    };
    Api api;
    api.on("chat/completions", stream_of(transcript(), {{"msh-request-id", "msh-1"}}));
    auto events = fake::describe(fake::pull_all(provider_at(api).invoke(
        {"kimi-test", "default"}, fake::session_of({prompt("hi")}), std::nullopt, {}, {})));
    EXPECT_THAT(events, ElementsAreArray(expected));
    EXPECT_EQ(api.received()[0].header("Accept"), "text/event-stream");

    // The transcript is fed in pieces of size 1, so lines and JSON values are split at every
    // possible place and must still be joined correctly. The decoder emits no invocation event,
    // hence the comparison from the second expected entry.
    auto pieces = fake::describe(fake::pull_all(std::make_unique<kimi::Stream>(
        std::make_unique<Pieces>(transcript(), 1), std::string("msh-1"))));
    EXPECT_THAT(pieces, ElementsAreArray(expected.begin() + 1, expected.end()));
}

// Decodes a transcript without HTTP and without a request ID, in pieces large enough to hold these
// short cases whole.
std::vector<std::string> decoded(const std::string& text) {
    return fake::describe(fake::pull_all(
        std::make_unique<kimi::Stream>(std::make_unique<Pieces>(text, 4096), std::nullopt)));
}

TEST(Kimi, EndsEveryAnswerWithOneCompletion) {
    // Of 100 prompt tokens, 30 were read from the cache and 20 written to it, so the completions
    // below show 100 - 30 - 20 = 50 as input.
    const std::string usage =
        R"("usage":{"prompt_tokens":100,"completion_tokens":8,"prompt_tokens_details":{"cached_tokens":30,"cache_write_tokens":20},"completion_tokens_details":{"reasoning_tokens":3}})";
    struct Case {
        std::string transcript;
        std::vector<std::string> events;
    };
    // A finish reason completes the answer even when `[DONE]` never comes, but `[DONE]` without
    // one is an error that may be retried. Empty content gives no text event. The call without a
    // name yields an error and no stop reason, although the chunk says "stop". In the chunk with
    // an error, the text "x" is dropped while the model and usage are kept. `[done]` in lower case
    // is not the end marker, so it is parsed as JSON and fails at its second character.
    const std::vector<Case> cases = {
        {"data: [DONE]\n\n",
         {"completion error=retryable response Kimi response stream ended before completion"}},
        {"data: {\"choices\":[{\"delta\":{\"content\":\"\"},\"finish_reason\":\"stop\"}]}\n\n",
         {"completion stop=end_turn"}},
        {"data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"tool_calls\"}]}\n\ndata: "
         "[DONE]\n\n",
         {"completion stop=tool_use"}},
        {"data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"length\"}]}\n\n",
         {"completion stop=max_tokens error=response Kimi response reached the output token "
          "limit"}},
        {"data: {\"choices\":[{\"delta\":{\"tool_calls\":[{\"id\":\"c\",\"function\":{"
         "\"arguments\":\"{\"}}]},\"finish_reason\":\"stop\"}]}\n\n",
         {"completion error=response Kimi tool call has no ID or name"}},
        {"data: {\"model\":\"k2\",\"choices\":[{\"delta\":{\"content\":\"x\"}," + usage +
             "}],\"error\":{\"error\":{\"type\":\"overloaded\",\"code\":503}}}\n\n",
         {R"(completion model=k2 error=retryable response Kimi response stream failed: {"error":{"code":503,"type":"overloaded"}} [in 50 out 8 cr 30 cw 20 rs 3])"}},
        {"data: [done]\n\n",
         {"completion error=response invalid Kimi stream event: expected value at line 1 column "
          "2"}},
    };
    for (const auto& c : cases)
        EXPECT_THAT(decoded(c.transcript), ElementsAreArray(c.events)) << c.transcript;

    // The same cumulative usage on every chunk, at both levels, counts once.
    std::string repeated;
    // Three chunks report the usage twice and the last one once. Adding up the seven reports would
    // give 700 prompt tokens; taking the largest leaves 100, and so 50 as input.
    for (int i = 0; i < 3; ++i)
        repeated +=
            "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}," + usage + "}]," + usage + "}\n\n";
    repeated += "data: {\"choices\":[{\"delta\":{},\"finish_reason\":\"stop\"}]," + usage + "}\n\n";
    EXPECT_THAT(decoded(repeated), ElementsAre("text a", "text a", "text a",
                                               "completion stop=end_turn [in 50 out 8 cr 30 cw "
                                               "20 rs 3]"));
}

}  // namespace
