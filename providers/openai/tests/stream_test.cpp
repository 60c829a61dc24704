#include "providers/openai/stream.hpp"

#include <gtest/gtest.h>

#include "providers/openai/tests/support.hpp"

namespace {

using core::provider::ModelProviderError;
using core::session::Event;
using core::session::StopReason;
using core::session::Usage;
using M = core::session::ModelResponse;
using Item = provider_common::http::sse::Item;

// Hands out the event texts in order, then ends.
class Source final : public core::Iterator<Item> {
  public:
    explicit Source(std::vector<Item> items) : items_(std::move(items)) {}
    std::optional<Item> next() override {
        if (at_ == items_.size()) return std::nullopt;
        return items_[at_++];
    }

  private:
    std::vector<Item> items_;
    std::size_t at_ = 0;
};

std::vector<Event> stream(std::vector<Item> items, std::optional<std::string> id = "req_1") {
    return support::pull_all(std::make_unique<openai::Stream>(
        std::make_unique<Source>(std::move(items)), std::move(id)));
}

using support::describe;
using support::described;

const Event::Completion& completion_of(const std::vector<Event>& events) {
    return std::get<Event::Completion>(events.back().kind);
}

std::vector<Usage> usages(const std::vector<Event>& events) {
    std::vector<Usage> out;
    for (const auto& event : events) {
        if (const auto* r = std::get_if<Event::Response>(&event.kind)) out.push_back(r->usage);
        if (const auto* c = std::get_if<Event::Completion>(&event.kind)) out.push_back(c->usage);
    }
    return out;
}

using V = std::vector<std::string>;

const std::string completed_empty = R"({"type":"response.completed","response":{"output":[]}})";
const std::string message_item =
    R"({"type":"message","role":"assistant","content":[{"type":"output_text","text":"Hello there"}]})";

TEST(OpenAiStream, HandsStreamedTextOutOnce) {
    auto events = stream({
        R"({"type":"response.created","response":{"model":"gpt-test-2025"}})",
        R"({"type":"response.output_text.delta","output_index":0,"delta":"Hello"})",
        R"({"type":"response.output_text.delta","output_index":0,"delta":" there"})",
        R"({"type":"response.output_text.delta","output_index":0,"delta":""})",
        R"({"type":"response.output_item.done","output_index":0,"item":)" + message_item + "}",
        R"({"type":"response.completed","response":{"output":[)" + message_item +
            R"(],"usage":{"input_tokens":10,"output_tokens":3}}})",
    });
    EXPECT_EQ(described(events), (V{"text Hello", "text  there", "completion end_turn"}));
    const auto& done = completion_of(events);
    EXPECT_EQ(done.info.model, "gpt-test-2025");
    EXPECT_EQ(done.info.request_id, "req_1");
    EXPECT_EQ(done.usage, (Usage{10, 3, 0, 0, 0, std::nullopt}));
}

TEST(OpenAiStream, LeavesOutACountThatCannotBeReadWithOneWarning) {
    ::testing::internal::CaptureStderr();
    auto events = stream({
        R"({"type":"response.output_text.delta","output_index":0,"delta":"Hello"})",
        R"({"type":"response.output_item.done","output_index":0,"item":)" + message_item + "}",
        R"({"type":"response.completed","response":{"output":[)" + message_item +
            R"(],"usage":{"input_tokens":-1,"output_tokens":3,"input_tokens_details":)"
            R"({"cached_tokens":"2"},"output_tokens_details":{"reasoning_tokens":1.5}}}})",
    });
    std::string warnings = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(described(events), (V{"text Hello", "completion end_turn"}));
    EXPECT_EQ(completion_of(events).usage, (Usage{0, 3, 0, 0, 0, std::nullopt}));
    EXPECT_EQ(warnings,
              "Warning: OpenAI reported a token count that is no count; it is left out of the "
              "usage\n");
}

TEST(OpenAiStream, TakesWholeItemsFromTheCompletedAnswer) {
    auto events = stream({
        R"({"type":"response.completed","response":{"usage":{"input_tokens":5},"output":[
            {"type":"reasoning","id":"rs_1","encrypted_content":"enc","summary":[
                {"type":"summary_text","text":"First."},{"type":"summary_text","text":"Second."}]},
            {"type":"message","content":[{"type":"output_text","text":"Answer."}]},
            {"type":"function_call","call_id":"call_1","name":"fs_read","arguments":"{\"path\":\"a\"}"}
        ]}})",
    });
    EXPECT_EQ(
        described(events),
        (V{"thinking First.\n\nSecond.",
           R"(state openai {"encrypted_content":"enc","id":"rs_1","summary":[{"text":"First.","type":"summary_text"},{"text":"Second.","type":"summary_text"}]})",
           "text Answer.", "call call_1 fs_read", R"(arguments call_1 {"path":"a"})",
           "completion tool_use"}));
    auto counts = usages(events);
    EXPECT_EQ(counts.front().input, 5u) << "the usage travels with the first event";
    EXPECT_EQ(counts.back(), Usage{});
}

TEST(OpenAiStream, SeparatesSummaryParts) {
    auto delta = [](int summary, const char* text) {
        return fmt::format(
            R"({{"type":"response.reasoning_summary_text.delta","output_index":0,"summary_index":{},"delta":"{}"}})",
            summary, text);
    };
    EXPECT_EQ(described(stream({delta(0, "a"), delta(0, "b"), delta(1, "c"), completed_empty})),
              (V{"thinking a", "thinking b", "thinking \n\nc", "completion end_turn"}));
    EXPECT_EQ(
        described(stream({delta(0, "a"), delta(0, "b"),
                          R"({"type":"response.output_text.delta","output_index":1,"delta":"t"})",
                          delta(1, "c"), completed_empty})),
        (V{"thinking a", "thinking b", "text t", "thinking c", "completion end_turn"}));

    // A reasoning item finished between two parts does not end the thinking run.
    auto events = stream({
        delta(0, "a"),
        R"({"type":"response.output_item.done","output_index":0,"item":{"type":"reasoning","id":"r","encrypted_content":"e","summary":[{"text":"a"}]}})",
        delta(0, "b"),
        completed_empty,
    });
    ASSERT_EQ(events.size(), 4u);
    EXPECT_EQ(describe(events[2]), "thinking b");
}

TEST(OpenAiStream, HandsArgumentsOutOnceComplete) {
    std::string added =
        R"({"type":"response.output_item.added","output_index":1,"item":{"type":"function_call","call_id":"c1","name":"fs_read","arguments":""}})";
    std::string done_item =
        R"({"type":"response.output_item.done","output_index":1,"item":{"type":"function_call","call_id":"c1","name":"fs_read","arguments":"{\"path\":1}"}})";
    auto events = stream({
        added,
        R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"{\"pa"})",
        R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"th\":1}"})",
        R"({"type":"response.function_call_arguments.done","output_index":1,"arguments":"{\"path\":1}"})",
        done_item,
        R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"late"})",
        completed_empty,
    });
    EXPECT_EQ(described(events),
              (V{"call c1 fs_read", R"(arguments c1 {"path":1})", "completion tool_use"}));

    EXPECT_EQ(
        described(stream({
            added,
            R"({"type":"response.function_call_arguments.delta","output_index":1,"delta":"{\"a\""})",
            R"({"type":"response.function_call_arguments.done","output_index":1,"arguments":"{\"b\":1}"})",
            completed_empty,
        })),
        (V{"call c1 fs_read",
           "completion error OpenAI function call arguments changed after being streamed"}));
}

TEST(OpenAiStream, RefusesInconsistentCalls) {
    auto added = [](int index, const char* id) {
        return fmt::format(
            R"({{"type":"response.output_item.added","output_index":{},"item":{{"type":"function_call","call_id":"{}","name":"t"}}}})",
            index, id);
    };
    struct Case {
        std::vector<Item> items;
        std::string last;
    };
    for (
        const Case& c : std::vector<Case>{
            {{added(1, "dup"), added(2, "dup")},
             "completion error OpenAI response has more than one function call with the ID `dup`"},
            {{added(1, "c"),
              R"({"type":"response.function_call_arguments.done","output_index":1,"arguments":""})",
              completed_empty},
             "completion error OpenAI function call has no arguments"},
            {{added(1, "c"), completed_empty},
             "completion error OpenAI function call has no arguments"},
            {{R"({"type":"response.function_call_arguments.delta","delta":"x"})"},
             "completion error OpenAI function call arguments have no output index"},
            {{R"({"type":"response.function_call_arguments.delta","output_index":4,"delta":"x"})"},
             "completion error OpenAI function call arguments have no matching call"},
            {{added(1, "a"),
              R"({"type":"response.output_item.done","output_index":1,"item":{"type":"function_call","call_id":"b","name":"t","arguments":"{}"}})"},
             "completion error OpenAI function call changed its ID"},
            {{R"({"type":"response.output_item.done","item":{"type":"message","content":[]}})"},
             "completion error OpenAI output item has no output index"},
            {{R"({"type":"response.output_item.done","output_index":0})"},
             "completion error OpenAI output item event has no item"},
        }) {
        auto events = stream(c.items);
        ASSERT_FALSE(events.empty());
        EXPECT_EQ(describe(events.back()), c.last);
    }
}

TEST(OpenAiStream, AnAnswerWithoutItsEndIsRetryable) {
    std::string text = R"({"type":"response.output_text.delta","output_index":0,"delta":"par"})";
    for (const auto& items :
         std::vector<std::vector<Item>>{{text}, {text, "[DONE]", completed_empty}}) {
        auto events = stream(items);
        EXPECT_EQ(described(events),
                  (V{"text par",
                     "completion retryable error OpenAI response stream ended before completion"}));
        const auto& retry =
            std::get<ModelProviderError::Retryable>(completion_of(events).error->kind);
        EXPECT_EQ(retry.after, std::nullopt);
        EXPECT_TRUE(std::holds_alternative<ModelProviderError::Response>(retry.error->kind));
    }
}

TEST(OpenAiStream, ReportsRefusals) {
    auto events = stream({
        R"({"type":"response.refusal.delta","output_index":0,"delta":"I can't"})",
        R"({"type":"response.refusal.delta","output_index":0,"delta":" help."})",
        completed_empty,
    });
    EXPECT_EQ(described(events), (V{"text I can't", "text  help.",
                                    "completion refusal error OpenAI model refused to respond"}));
}

TEST(OpenAiStream, DeliversTheTextOfACutOffAnswer) {
    auto events = stream({
        R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"max_output_tokens"},
            "usage":{"input_tokens":100,"input_tokens_details":{"cached_tokens":150},
                     "output_tokens":20,"output_tokens_details":{"reasoning_tokens":30}},
            "output":[{"type":"reasoning","id":"r","encrypted_content":"e"},
                      {"type":"message","content":[{"type":"output_text","text":"Partial"}]},
                      {"type":"message","content":"broken"}]}})",
    });
    EXPECT_EQ(described(events),
              (V{"text Partial", "completion max_tokens error max_output_tokens"}));
    EXPECT_EQ(usages(events).front(), (Usage{0, 20, 100, 0, 20, std::nullopt}))
        << "input 100, cached 150, output 20, reasoning 30";

    auto filtered = stream(
        {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":"content_filter"}}})"});
    EXPECT_EQ(described(filtered), V{"completion content_filter error content_filter"});
    auto other = stream(
        {R"({"type":"response.incomplete","response":{"incomplete_details":{"reason":""}}})"});
    EXPECT_EQ(described(other), V{"completion other() error "});
}

TEST(OpenAiStream, ClassifiesFailures) {
    auto limited = stream({R"({"type":"error","code":"rate_limit_exceeded",
        "message":"Rate limit reached. Please try again in 1.5s."})"});
    const auto& error = *completion_of(limited).error;
    ASSERT_TRUE(support::is_retryable(error));
    auto after = std::get<ModelProviderError::Retryable>(error.kind).after;
    ASSERT_TRUE(after);
    EXPECT_GE(*after, (core::Duration{1, 500'000'000}));
    EXPECT_EQ(error.message(), "Rate limit reached. Please try again in 1.5s.");

    struct Case {
        const char* event;
        const char* last;
    };
    for (
        const Case& c : std::vector<Case>{
            {R"({"type":"response.failed","response":{"error":{"code":"server_error","message":"boom"}}})",
             "completion retryable error boom"},
            {R"({"type":"response.failed","response":{"error":{"code":"invalid_prompt","message":"bad"}}})",
             "completion error bad"},
            {R"({"type":"response.failed","response":{"error":{"message":7}}})",
             "completion error OpenAI response stream failed"},
            {R"({"type":"error","error":{"message":null},"message":"ignored"})",
             "completion error OpenAI response stream failed"},
            {R"({"type":"error"})", "completion error OpenAI response stream failed"},
        })
        EXPECT_EQ(describe(stream({c.event}).back()), c.last) << c.event;
}

TEST(OpenAiStream, SkipsWhatItDoesNotKnow) {
    auto events = stream({
        R"({"response":{"model":"named-without-type"}})",
        R"({"type":7})",
        R"({"type":"response.in_progress","response":{"model":"latest"}})",
        R"({"type":"response.output_text.delta","output_index":0,"delta":"x"})",
        completed_empty,
    });
    EXPECT_EQ(described(events), (V{"text x", "completion end_turn"}));
    EXPECT_EQ(completion_of(events).info.model, "latest");

    auto broken = stream({R"({"type":"response.output_text.delta","output_index":0,"delta":"x"})",
                          "{not json", completed_empty});
    EXPECT_EQ(described(broken),
              (V{"text x",
                 "completion error invalid OpenAI stream event: key must be a string at "
                 "line 1 column 2"}));
}

TEST(OpenAiStream, DefersAMalformedItemToTheEnd) {
    auto events = stream({
        R"({"type":"response.output_text.delta","output_index":0,"delta":"before"})",
        R"({"type":"response.output_item.done","output_index":1,"item":{"type":"message","role":"user","content":[]}})",
        R"({"type":"response.output_item.done","output_index":2,"item":{"type":"message"}})",
        R"({"type":"response.output_text.delta","output_index":3,"delta":"after"})",
        completed_empty,
    });
    EXPECT_EQ(described(events), (V{"text before", "text after",
                                    "completion error OpenAI returned a non-assistant message"}));
}

TEST(OpenAiStream, EndsWithASourceFailure) {
    auto events = stream({R"({"type":"response.output_text.delta","output_index":0,"delta":"x"})",
                          std::unexpected(ModelProviderError{ModelProviderError::Transport{
                              "failed to read the OpenAI response: reset"}}),
                          completed_empty},
                         std::nullopt);
    EXPECT_EQ(described(events),
              (V{"text x", "completion error failed to read the OpenAI response: reset"}));
    EXPECT_EQ(completion_of(events).info.request_id, std::nullopt);
}

// Past 10000 output items, streamed or in the completed answer, the answer ends with the limit's
// message.
TEST(OpenAiStream, ItemsPastTheLimitEndTheAnswer) {
    auto text = [](std::size_t i) {
        return R"({"type":"response.output_text.delta","output_index":)" + std::to_string(i) +
               R"(,"delta":"x"})";
    };
    auto call = [](std::size_t i) {
        return R"({"type":"response.output_item.added","output_index":)" + std::to_string(i) +
               R"(,"item":{"type":"function_call","call_id":"c)" + std::to_string(i) +
               R"(","name":"f"}})";
    };
    std::string output;
    for (std::size_t i = 0; i < 10'001; ++i)
        output += std::string(i > 0 ? "," : "") + R"({"type":"message","content":[]})";
    struct Case {
        std::string name;
        std::vector<Item> items;
        bool fails;
    };
    std::vector<Case> cases{
        {"text deltas", {}, true},
        {"calls", {}, true},
        {"completed items",
         {R"({"type":"response.completed","response":{"output":[)" + output + "]}}"},
         true},
        {"at the limit", {}, false}};
    for (std::size_t i = 0; i < 10'001; ++i) {
        cases[0].items.push_back(text(i));
        cases[1].items.push_back(call(i));
        if (i < 10'000) cases[3].items.push_back(text(i));
    }
    for (auto* c : {&cases[0], &cases[1], &cases[3]})
        c->items.push_back(completed_empty);
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        // More events than the usual helper takes.
        openai::Stream decoder(std::make_unique<Source>(std::move(c.items)), std::nullopt);
        std::vector<Event> events;
        while (auto event = decoder.next())
            events.push_back(std::move(*event));
        ASSERT_FALSE(events.empty());
        const auto& done = completion_of(events);
        if (!c.fails) {
            EXPECT_FALSE(done.error) << done.error->message();
            continue;
        }
        ASSERT_TRUE(done.error);
        EXPECT_EQ(done.error->message(), "OpenAI answer exceeds the limit of 10000 output items");
    }
}

TEST(OpenAiStream, IncompleteReasons) {
    EXPECT_EQ(openai::incomplete_reason("max_output_tokens"),
              StopReason::of(StopReason::Kind::MaxTokens));
    EXPECT_EQ(openai::incomplete_reason("content_filter"),
              StopReason::of(StopReason::Kind::ContentFilter));
    EXPECT_EQ(openai::incomplete_reason("other"), StopReason::other_reason("other"));
}

}  // namespace
