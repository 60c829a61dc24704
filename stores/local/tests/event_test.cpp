/*
 * Checks how session events are turned into JSON text and back. The helpers build events and
 * reduce each outcome to one string: `encoded` gives the text of an event, `fault_of` the message
 * of a failed decoding, and `reencoded` decodes a text and writes it again, which brings every
 * accepted spelling to the form the encoder writes. `every_kind` supplies sample events that tests
 * walk through or pick by index. Later tests pin exact messages, the nesting limit, strict base64
 * for file data, and the conversion between events and stored records.
 */
#include "stores/local/event.hpp"

#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace {

using core::provider::ModelProviderError;
using core::session::Content;
using core::session::Event;
using core::session::File;
using core::session::ModelResponse;
using core::session::StopReason;
using core::session::ToolOutcome;
using core::session::Usage;

// The result is unwrapped without a check, so pass only events that can be encoded. The test of
// too deep a nesting calls `encode` directly for this reason.
std::string encoded(const Event& event) {
    return local::event::encode(event).value();
}

// What decoding the text fails with ("ok" when it does not).
std::string fault_of(std::string_view text) {
    // An unexpected success shows up as a mismatch with "ok", and an accepted text can stand in
    // the same table as the refused ones.
    auto event = local::event::decode(text);
    return event ? "ok" : event.error().message();
}

// "{message} at line 1 column {n}" for a one-line text of n characters.
std::string at_end(std::string_view message, std::string_view text) {
    // `size()` counts bytes, which equals the column for the ASCII texts used here:
    // `{"type":"rollback","to":-1}` has 27 characters, so its fault is placed at column 27, the
    // closing brace.
    return std::string(message) + " at line 1 column " + std::to_string(text.size());
}

// The text of the event that a text decodes to.
std::string reencoded(std::string_view text) {
    auto event = local::event::decode(text);
    if (!event) return "error: " + event.error().message();
    return encoded(*event);
}

// The model has no limits and both flags are off, and there is no system text or attachment, so
// the encoder must leave out all of these keys.
Event prompt() {
    return Event::Prompt{"anthropic",
                         {"claude", "high", std::nullopt, std::nullopt, false, false},
                         std::nullopt,
                         "hello",
                         {}};
}

// The five counts differ, so two that were swapped on the way would change the text. The cost is
// absent unless given, which is not the same as 0.
Usage usage(std::optional<double> cost = std::nullopt) {
    return {1, 2, 3, 4, 5, cost};
}

ModelProviderError error(ModelProviderError::Kind kind) {
    return ModelProviderError{std::move(kind)};
}

// Wraps from the inside out: with depth 2 the result is `t1` around `t0` around the inner event.
// Depth 0 returns the event as it is, so the number of levels is depth plus one.
Event task(Event inner, int depth) {
    for (int i = 0; i < depth; ++i)
        inner = Event::Task{"t" + std::to_string(i), std::move(inner)};
    return inner;
}

// Another test picks the entries at index 1, 3 and 25, so a new event must go after those; adding
// it at the end keeps them in place.
std::vector<Event> every_kind() {
    std::vector<Event> events;
    events.push_back(prompt());
    // The attachments cover the lengths that matter to base64: three bytes fill a group (`AQID`),
    // no bytes give an empty string, and a single byte needs two padding signs (`/w==`).
    events.push_back(
        Event::Prompt{"openai",
                      {"gpt/5:x", "low", 200000, 64000, true, true},
                      "be brief",
                      "look",
                      {File{"image/png", {1, 2, 3}}, File{"text/plain", {}}, File{"a", {0xff}}}});
    events.push_back(Event::ToolStart{"call-1"});
    // The source lists `b` before `a`, but `nlohmann::json` keeps object keys sorted, so the
    // encoded text has `a` first. The second JSON content is a null, which counts as content and
    // is not dropped.
    events.push_back(Event::ToolResult{
        "call-1",
        ToolOutcome::Output{{Content::Text{"done"},
                             Content::Json{nlohmann::json::parse(R"({"b":[1,2.5,null],"a":{}})")},
                             Content::Json{nullptr}, File{"image/jpeg", {9, 8}}}}});
    events.push_back(Event::ToolResult{"call-2", ToolOutcome::Output{{}}});
    events.push_back(Event::ToolResult{"call-3", ToolOutcome::Failure{"no such file"}});
    events.push_back(Event::ToolResult{"call-4", ToolOutcome::NotRun{"cancelled"}});
    events.push_back(Event::Interrupt{});
    events.push_back(Event::WorkspaceChanged{{"/work/a b", std::nullopt}});
    events.push_back(Event::WorkspaceChanged{{"/work", "/home/me"}});
    events.push_back(Event::Title{"A title", std::nullopt});
    events.push_back(
        Event::Title{"Generated", core::session::Generation{"p", "m", "v", usage(0.5)}});
    events.push_back(Event::Rollback{3});
    events.push_back(Event::Compaction{"p", "m", "v", "summary\nof it", usage()});
    events.push_back(task(Event::ToolStart{"inner"}, 1));
    events.push_back(task(Event::Interrupt{}, 3));
    events.push_back(Event::Invocation{"p", "m", "v"});
    events.push_back(Event::Response{ModelResponse::Text{"Hi"}, usage()});
    events.push_back(Event::Response{ModelResponse::Thinking{"hmm"}, {}});
    events.push_back(
        Event::Response{ModelResponse::ProviderState{"anthropic", "sig", std::nullopt}, {}});
    events.push_back(Event::Response{ModelResponse::ProviderState{"anthropic", "sig", ""}, {}});
    events.push_back(Event::Response{ModelResponse::ToolCall{"c", "fs_read"}, {}});
    events.push_back(Event::Response{ModelResponse::ToolArguments{"c", R"({"path":)"}, {}});
    events.push_back(Event::Completion{{}, {}, std::nullopt});
    events.push_back(Event::Completion{{StopReason::of(StopReason::Kind::ToolUse), "m", "req"},
                                       usage(1e-7),
                                       ModelProviderError::Config{"no login"}});
    // This is the entry at index 25. It nests an error two wrappers deep: the inner retry waits 1
    // second and 500 nanoseconds, the outer one has no wait.
    events.push_back(Event::Completion{
        {StopReason::other_reason("weird"), std::nullopt, std::nullopt},
        usage(),
        ModelProviderError::Retryable{
            error(ModelProviderError::Retryable{error(ModelProviderError::Api{529, "overloaded"}),
                                                core::Duration{1, 500}}),
            std::nullopt}});
    // These are the stop reasons not used above; tool use and the free-text reason have events of
    // their own.
    for (auto kind :
         {StopReason::Kind::EndTurn, StopReason::Kind::StopSequence, StopReason::Kind::MaxTokens,
          StopReason::Kind::Refusal, StopReason::Kind::ContentFilter, StopReason::Kind::Pause})
        events.push_back(Event::Completion{{StopReason::of(kind), {}, {}}, {}, std::nullopt});
    // Adds the error kinds not used above, and a retry with a wait of zero, which differs from one
    // with no wait.
    for (ModelProviderError error :
         {ModelProviderError{ModelProviderError::Request{"r"}},
          ModelProviderError{ModelProviderError::Transport{"t"}},
          ModelProviderError{ModelProviderError::Response{"x"}},
          ModelProviderError{ModelProviderError::Retryable{error(ModelProviderError::Config{"c"}),
                                                           core::Duration{0, 0}}}})
        events.push_back(Event::Completion{{}, {}, error});
    return events;
}

TEST(EventJson, EveryKindSurvivesEncodingAndDecoding) {
    for (const Event& event : every_kind()) {
        std::string text = encoded(event);
        // Texts are compared, not events, so this shows that what was written survives reading.
        // Whether the right things are written in the first place is pinned by the exact texts of
        // the next test.
        EXPECT_EQ(reencoded(text), text);
    }
}

TEST(EventJson, WritesKeysInTheirOrderAndLeavesOutWhatIsAbsent) {
    // Whole texts are compared, so the order of keys counts. False flags, missing limits and an
    // empty attachment list leave no key, but an empty contents list is written as `[]` and token
    // counts of zero as 0. The path byte 0xff, which is not valid UTF-8, becomes the replacement
    // character EF BF BD, so such a path does not come back as it was. An infinite cost becomes
    // null, because JSON has no such number.
    const std::pair<Event, std::string> cases[] = {
        {Event::Interrupt{}, R"({"type":"interrupt"})"},
        {Event::Rollback{3}, R"({"type":"rollback","to":3})"},
        {prompt(),
         R"({"type":"prompt","provider":"anthropic","model":{"name":"claude","variant":"high"},"text":"hello"})"},
        {every_kind()[1],
         R"({"type":"prompt","provider":"openai","model":{"name":"gpt/5:x","variant":"low","context_window":200000,"max_output_tokens":64000,"fast_mode":true,"fast":true},"system":"be brief","text":"look","attachments":[{"media_type":"image/png","data":"AQID"},{"media_type":"text/plain","data":""},{"media_type":"a","data":"/w=="}]})"},
        {every_kind()[3],
         R"({"type":"tool_result","id":"call-1","outcome":{"type":"output","contents":[{"type":"text","text":"done"},{"type":"json","value":{"a":{},"b":[1,2.5,null]}},{"type":"json","value":null},{"type":"file","file":{"media_type":"image/jpeg","data":"CQg="}}]}})"},
        {Event::ToolResult{"c", ToolOutcome::Output{{}}},
         R"({"type":"tool_result","id":"c","outcome":{"type":"output","contents":[]}})"},
        {Event::Title{"A title", std::nullopt}, R"({"type":"title","title":"A title"})"},
        {Event::WorkspaceChanged{{"/w", std::nullopt}},
         R"({"type":"workspace_changed","workspace":{"directory":"/w"}})"},
        {Event::WorkspaceChanged{{"/w\xff", "/h"}},
         "{\"type\":\"workspace_changed\",\"workspace\":{\"directory\":\"/"
         "w\xef\xbf\xbd\",\"home\":\"/h\"}}"},
        {task(Event::Interrupt{}, 2),
         R"({"type":"task","id":"t1","event":{"type":"task","id":"t0","event":{"type":"interrupt"}}})"},
        {Event::Response{ModelResponse::ProviderState{"p", "s", std::nullopt}, {}},
         R"({"type":"response","response":{"type":"provider_state","provider":"p","state":"s"},"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0}})"},
        {Event::Completion{{}, {}, std::nullopt},
         R"({"type":"completion","info":{},"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0}})"},
        {every_kind()[25],
         R"({"type":"completion","info":{"stop_reason":{"other":"weird"}},"usage":{"input":1,"output":2,"cache_read":3,"cache_write":4,"reasoning":5},"error":{"type":"retryable","error":{"type":"retryable","error":{"type":"api","status":529,"message":"overloaded"},"after":{"secs":1,"nanos":500}}}})"},
        {Event::Completion{
             {StopReason::of(StopReason::Kind::EndTurn), {}, {}}, usage(0.1), std::nullopt},
         R"({"type":"completion","info":{"stop_reason":"end_turn"},"usage":{"input":1,"output":2,"cache_read":3,"cache_write":4,"reasoning":5,"cost":0.1}})"},
        {Event::Compaction{"p", "m", "v", "s", usage(2.0)},
         R"({"type":"compaction","provider":"p","model":"m","variant":"v","summary":"s","usage":{"input":1,"output":2,"cache_read":3,"cache_write":4,"reasoning":5,"cost":2.0}})"},
        {Event::Compaction{"p", "m", "v", "s", usage(std::numeric_limits<double>::infinity())},
         R"({"type":"compaction","provider":"p","model":"m","variant":"v","summary":"s","usage":{"input":1,"output":2,"cache_read":3,"cache_write":4,"reasoning":5,"cost":null}})"},
    };
    for (const auto& [event, text] : cases)
        EXPECT_EQ(encoded(event), text);
}

TEST(EventJson, KeepsAbsentValuesAbsent) {
    // A null `generation` reads the same as a missing one.
    auto title = local::event::decode(R"({"type":"title","title":"t","generation":null})").value();
    EXPECT_FALSE(std::get<Event::Title>(title.kind).generation);

    auto prompt = local::event::decode(
        R"({"type":"prompt","provider":"p","model":{"name":"n","variant":"v","fast_mode":true},"system":null,"text":"t"})");
    ASSERT_TRUE(prompt) << prompt.error().message();
    const auto& p = std::get<Event::Prompt>(prompt->kind);
    // `system` was null, while the attachments, the limits and `fast` were left out. Setting
    // `fast_mode` alone also shows that the two flags are not mixed up.
    EXPECT_FALSE(p.system);
    EXPECT_TRUE(p.attachments.empty());
    EXPECT_TRUE(p.model.fast_mode);
    EXPECT_FALSE(p.model.fast);
    EXPECT_FALSE(p.model.context_window);

    // A cost that is not finite reads back as no cost; no cost is not a cost of 0.
    auto nan = local::event::decode(encoded(
        Event::Response{ModelResponse::Text{""}, usage(std::numeric_limits<double>::quiet_NaN())}));
    EXPECT_FALSE(std::get<Event::Response>(nan->kind).usage.cost);
    auto zero = local::event::decode(encoded(Event::Response{ModelResponse::Text{""}, usage(0.0)}));
    EXPECT_EQ(std::get<Event::Response>(zero->kind).usage.cost, 0.0);

    // A missing usage count reads as 0, so an empty object equals a default `Usage`.
    auto empty = local::event::decode(
        R"({"type":"response","response":{"type":"text","text":""},"usage":{}})");
    EXPECT_EQ(std::get<Event::Response>(empty->kind).usage, Usage{});
    auto whole = local::event::decode(
        R"({"type":"response","response":{"type":"text","text":""},"usage":{"cost":2}})");
    EXPECT_EQ(std::get<Event::Response>(whole->kind).usage.cost, 2.0);
}

TEST(EventJson, ReadsTheOutsideFormAndKeysInAnyOrder) {
    // The first text is read, and the second is what the encoder makes of it. Unknown keys such as
    // `index` and `time` are skipped, even when repeated. The `type` may come last, so the keys
    // before it must be held until it is known. Positions count from 0: among the outcomes 1 is
    // `failure`, among the events 3 is `interrupt`. In the array form `[1,2]` sets input and
    // output and leaves the other counts at 0. A wait of 1 second and 1,500,000,000 nanoseconds
    // becomes 2 seconds and 500,000,000.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"id":"x","type":"tool_start"})", R"({"type":"tool_start","id":"x"})"},
        {R"({"index":4,"time":1700000000000,"to":0,"type":"rollback"})",
         R"({"type":"rollback","to":0})"},
        {R"({"type":"interrupt","anything":[1,{"x":null}],"anything":2})",
         R"({"type":"interrupt"})"},
        {R"({"outcome":{"reason":"r","message":"m","type":"failure"},"id":"c","type":"tool_result"})",
         R"({"type":"tool_result","id":"c","outcome":{"type":"failure","message":"m"}})"},
        {R"({"type":"response","usage":{},"response":{"id":"stray","type":"text","text":"t"}})",
         R"({"type":"response","response":{"type":"text","text":"t"},"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0}})"},
        {R"({"type":"response","usage":{},"response":{"state":"s","type":"provider_state","provider":"p"}})",
         R"({"type":"response","response":{"type":"provider_state","provider":"p","state":"s"},"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0}})"},
        {R"({"type":"tool_result","id":"c","outcome":{"type":"output","contents":[{"type":"text","text":"t","later":true}]}})",
         R"({"type":"tool_result","id":"c","outcome":{"type":"output","contents":[{"type":"text","text":"t"}]}})"},
        // Nested tagged records may name their variant by its index.
        {R"({"type":"tool_result","id":"c","outcome":{"type":1,"message":"m"}})",
         R"({"type":"tool_result","id":"c","outcome":{"type":"failure","message":"m"}})"},
        {R"({"type":"task","id":"t","event":{"type":3}})",
         R"({"type":"task","id":"t","event":{"type":"interrupt"}})"},
        // The array form: fields in the order of the table.
        {R"(["tool_start","x"])", R"({"type":"tool_start","id":"x"})"},
        {R"(["title","t",null])", R"({"type":"title","title":"t"})"},
        {R"(["title","t"])", R"({"type":"title","title":"t"})"},
        {R"(["completion",{},[1,2],{"type":"retryable","error":["config","c"],"after":[5,6]}])",
         R"({"type":"completion","info":{},"usage":{"input":1,"output":2,"cache_read":0,"cache_write":0,"reasoning":0},"error":{"type":"retryable","error":{"type":"config","message":"c"},"after":{"secs":5,"nanos":6}}})"},
        // Nanoseconds of a second or more carry into the seconds.
        {R"({"type":"completion","info":{},"usage":{},"error":{"type":"retryable","error":{"type":"config","message":"c"},"after":{"nanos":1500000000,"secs":1}}})",
         R"({"type":"completion","info":{},"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0},"error":{"type":"retryable","error":{"type":"config","message":"c"},"after":{"secs":2,"nanos":500000000}}})"},
        {R"({"type":"completion","info":{"stop_reason":{"other":"x"},"model":null},"usage":{}})",
         R"({"type":"completion","info":{"stop_reason":{"other":"x"}},"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0}})"},
        {R"({"type":"completion","info":{"stop_reason":{"pause":null}},"usage":{}})",
         R"({"type":"completion","info":{"stop_reason":"pause"},"usage":{"input":0,"output":0,"cache_read":0,"cache_write":0,"reasoning":0}})"},
    };
    for (const auto& [text, back] : cases)
        EXPECT_EQ(reencoded(text), back) << text;
}

TEST(EventJson, RefusesMalformedEventsWithTheReadersMessage) {
    // The order is also that of the positions a nested event may use as its type, from `prompt` at
    // 0 to `completion` at 11.
    const std::string every_tag =
        "one of `prompt`, `tool_start`, `tool_result`, `interrupt`, `workspace_changed`, `title`, "
        "`rollback`, `compaction`, `task`, `invocation`, `response`, `completion`";
    // Both `id` and `outcome` are missing here, and the message names the first of them.
    const std::string tool_result_without_id = R"({"type":"tool_result"})";
    const std::string tool_result_without_outcome = R"({"type":"tool_result","id":"c"})";
    const std::string output_without_contents =
        R"({"type":"tool_result","id":"c","outcome":{"type":"output"}})";
    // Null passes for an optional value such as `system`, but the attachments must be a list or be
    // left out.
    const std::string null_attachments =
        R"({"type":"prompt","provider":"p","model":{"name":"n","variant":"v"},"text":"t","attachments":null})";
    const std::string negative_to = R"({"type":"rollback","to":-1})";
    // There are three outcomes, so the valid positions are 0 to 2.
    const std::string index_too_large = R"({"type":"tool_result","id":"c","outcome":{"type":3}})";
    const std::string image =
        R"({"type":"tool_result","id":"c","outcome":{"type":"output","contents":[{"type":"image"}]}})";
    // A missing `value` is a fault, whereas a `value` of null is accepted as JSON content.
    const std::string no_value =
        R"({"type":"tool_result","id":"c","outcome":{"type":"output","contents":[{"type":"json"}]}})";
    // A count that is left out is 0, but a written null is refused; the same holds for the flag
    // `fast` below.
    const std::string null_input =
        R"({"type":"response","response":{"type":"text","text":""},"usage":{"input":null}})";
    const std::string minus_input =
        R"({"type":"response","response":{"type":"text","text":""},"usage":{"input":-1}})";
    const std::string half_input =
        R"({"type":"response","response":{"type":"text","text":""},"usage":{"input":1.5}})";
    const std::string null_fast =
        R"({"type":"prompt","provider":"p","model":{"name":"n","variant":"v","fast":null},"text":"t"})";
    const std::string no_name =
        R"({"type":"response","usage":{},"response":{"type":"tool_call","id":"c"}})";
    // `other` carries a text and so needs the map form with that text as its value, while `pause`
    // carries none and may be a plain string or a key with null.
    const std::string other_string =
        R"({"type":"completion","info":{"stop_reason":"other"},"usage":{}})";
    const std::string two_keys =
        R"({"type":"completion","info":{"stop_reason":{"other":"a","pause":null}},"usage":{}})";
    const std::string number_reason =
        R"({"type":"completion","info":{"stop_reason":7},"usage":{}})";
    const std::string unknown_reason =
        R"({"type":"completion","info":{"stop_reason":"done"},"usage":{}})";
    // A wait refuses any key besides `secs` and `nanos`, unlike the events, outcomes and contents
    // above, which skip unknown keys.
    const std::string wait_extra =
        R"({"type":"completion","info":{},"usage":{},"error":{"type":"retryable","error":{"type":"config","message":"c"},"after":{"secs":1,"nanos":0,"x":1}}})";
    const std::string wait_no_nanos =
        R"({"type":"completion","info":{},"usage":{},"error":{"type":"retryable","error":{"type":"config","message":"c"},"after":{"secs":1}}})";
    // The seconds are the largest unsigned 64-bit value, and 1,000,000,000 nanoseconds carry one
    // second more, which no longer fits.
    const std::string wait_overflow =
        R"({"type":"completion","info":{},"usage":{},"error":{"type":"retryable","error":{"type":"config","message":"c"},"after":{"secs":18446744073709551615,"nanos":1000000000}}})";
    const std::string no_cause =
        R"({"type":"completion","info":{},"usage":{},"error":{"type":"retryable"}})";
    // 65535 is the largest value of an unsigned 16-bit integer, so this status is one too high.
    const std::string big_status =
        R"({"type":"completion","info":{},"usage":{},"error":{"type":"api","status":65536,"message":"m"}})";
    const std::string model_not_object =
        R"({"type":"prompt","provider":"p","model":"n","text":"t"})";
    const std::string file_not_object =
        R"({"type":"prompt","provider":"p","model":{"name":"n","variant":"v"},"text":"t","attachments":[1]})";
    const std::string outcome_not_object = R"({"type":"tool_result","id":"c","outcome":"failure"})";
    // The tag is not counted: one of the two fields follows it, hence "invalid length 1". An
    // optional last field may be left off, as in `["title","t"]`.
    const std::string array_short = R"(["tool_result","c"])";
    // An object may omit four of the model's six fields, but this array stops before `variant`,
    // which is required in both forms.
    const std::string model_array_short =
        R"({"type":"prompt","provider":"p","model":["n"],"text":"t"})";

    // A fault in the tag is placed where it is met: `{"type":"Prompt"}` fails at column 16, the
    // closing quote of the value. Faults in the other fields are placed at the end of the text,
    // hence `at_end`. White space after the event is accepted, further text is not, and empty
    // input fails at column 0.
    const std::pair<std::string, std::string> cases[] = {
        {R"({"type":"Prompt"})",
         "unknown variant `Prompt`, expected " + every_tag + " at line 1 column 16"},
        {R"({"id":"x"})", "missing field `type` at line 1 column 10"},
        {R"({"type":"tool_start","type":"tool_start","id":"x"})",
         "duplicate field `type` at line 1 column 27"},
        {R"({"type":1,"id":"x"})",
         "invalid type: integer `1`, expected variant identifier at line 1 column 9"},
        {R"("interrupt")",
         R"(invalid type: string "interrupt", expected internally tagged enum Stored at line 1 column 11)"},
        {R"({"type":"interrupt"} x)", "trailing characters at line 1 column 22"},
        {R"({"type":"interrupt"} )", "ok"},
        {R"({"type":"interrupt")", "EOF while parsing an object at line 1 column 19"},
        {"", "EOF while parsing a value at line 1 column 0"},
        {tool_result_without_id, at_end("missing field `id`", tool_result_without_id)},
        {tool_result_without_outcome,
         at_end("missing field `outcome`", tool_result_without_outcome)},
        {output_without_contents, at_end("missing field `contents`", output_without_contents)},
        {null_attachments, at_end("invalid type: null, expected a sequence", null_attachments)},
        {negative_to, at_end("invalid value: integer `-1`, expected u64", negative_to)},
        {index_too_large,
         at_end("invalid value: integer `3`, expected variant index 0 <= i < 3", index_too_large)},
        {image, at_end("unknown variant `image`, expected one of `text`, `json`, `file`", image)},
        {no_value, at_end("missing field `value`", no_value)},
        {null_input, at_end("invalid type: null, expected u64", null_input)},
        {minus_input, at_end("invalid value: integer `-1`, expected u64", minus_input)},
        {half_input, at_end("invalid type: floating point `1.5`, expected u64", half_input)},
        {null_fast, at_end("invalid type: null, expected a boolean", null_fast)},
        {no_name, at_end("missing field `name`", no_name)},
        {other_string,
         at_end("invalid type: unit variant, expected newtype variant", other_string)},
        {two_keys, at_end("invalid value: map, expected map with a single key", two_keys)},
        {number_reason, at_end("invalid type: integer `7`, expected string or map", number_reason)},
        {unknown_reason,
         at_end("unknown variant `done`, expected one of `end_turn`, `tool_use`, `stop_sequence`, "
                "`max_tokens`, `refusal`, `content_filter`, `pause`, `other`",
                unknown_reason)},
        {wait_extra, at_end("unknown field `x`, expected `secs` or `nanos`", wait_extra)},
        {wait_no_nanos, at_end("missing field `nanos`", wait_no_nanos)},
        {wait_overflow, at_end("overflow deserializing Duration", wait_overflow)},
        {no_cause, at_end("missing field `error`", no_cause)},
        {big_status, at_end("invalid value: integer `65536`, expected u16", big_status)},
        {model_not_object,
         at_end(R"(invalid type: string "n", expected struct StoredModel)", model_not_object)},
        {file_not_object,
         at_end("invalid type: integer `1`, expected struct StoredFile", file_not_object)},
        {outcome_not_object,
         at_end(R"(invalid type: string "failure", expected internally tagged enum StoredOutcome)",
                outcome_not_object)},
        {array_short,
         at_end("invalid length 1, expected struct variant Stored::ToolResult with 2 elements",
                array_short)},
        {model_array_short, at_end("invalid length 1, expected struct StoredModel with 6 elements",
                                   model_array_short)},
        {R"(["tool_start"])",
         "invalid length 0, expected struct variant Stored::ToolStart with 1 element at line 1 "
         "column 14"},
        {R"(["tool_start","a","b"])",
         "invalid length 2, expected 1 element in sequence at line 1 column 22"},
        {R"([])", "missing field `type` at line 1 column 2"},
        {R"([3])", "invalid type: integer `3`, expected variant identifier at line 1 column 2"},
    };
    for (const auto& [text, fault] : cases)
        EXPECT_EQ(fault_of(text), fault) << text;
}

TEST(EventJson, ReadsTasksNestedUpToTheReadersLimit) {
    // The outermost event is the first level; each task adds one.
    std::string deepest = encoded(task(Event::Interrupt{}, 126));
    // 126 tasks around the interrupt make 127 levels, the deepest nesting that is read.
    EXPECT_EQ(reencoded(deepest), deepest);
    // The extra level is put around the text by hand, because `encode` refuses an event of this
    // depth.
    std::string too_deep = R"({"type":"task","id":"x","event":)" + deepest + "}";
    // The innermost object is the 128th level.
    auto column = too_deep.rfind(R"({"type":"interrupt"})") + 1;
    // `rfind` counts from 0 and columns count from 1, hence the added one. The reader gives up at
    // the opening brace of the innermost object, before reading its type.
    EXPECT_EQ(fault_of(too_deep),
              "recursion limit exceeded at line 1 column " + std::to_string(column));
    // Nothing is written that could not be read back.
    auto refused = local::event::encode(task(Event::Interrupt{}, 127));
    // 127 tasks and the interrupt make 128 levels. The encoder has no position in a text to
    // report, so its message ends without one.
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "recursion limit exceeded");
}

TEST(EventJson, RefusesFileDataThatIsNotStrictBase64) {
    // The first attachment is well formed and the second carries the data under test, so a message
    // naming `image/gif` shows that the right file was blamed. The argument goes into the JSON
    // unchanged and must already be escaped.
    auto with_data = [](std::string_view second) {
        return std::string(
                   R"({"type":"prompt","provider":"p","model":{"name":"n","variant":"v"},"text":"t","attachments":[{"media_type":"image/png","data":"AQID"},{"media_type":"image/gif","data":")") +
               std::string(second) + R"("}]})";
    };
    EXPECT_EQ(fault_of(with_data("AQ==")), "ok");
    // A single byte takes two symbols and two padding signs, and the padding may not be left off.
    EXPECT_EQ(fault_of(with_data("AQ")), "invalid data of a image/gif file: invalid padding");
    // The doubled backslash reaches the JSON as an escape, which decodes to a line break. It is
    // refused like any foreign symbol, not skipped.
    EXPECT_EQ(fault_of(with_data("AQ\\n==")),
              "invalid data of a image/gif file: invalid symbol 0x0a at offset 2");
    // `-` and `_` belong to the URL-safe alphabet, which is not accepted; the first of them is
    // reported.
    EXPECT_EQ(fault_of(with_data("-_==")),
              "invalid data of a image/gif file: invalid symbol `-` at offset 0");
    // `R` stands for 17, binary 010001. After `A` only its top two bits belong to the byte, and
    // the remaining four must be zero; here they are 0001. `Q`, binary 010000, passes above.
    EXPECT_EQ(fault_of(with_data("AR==")),
              "invalid data of a image/gif file: invalid last symbol `R` at offset 1");

    // A file in a tool's output is checked as strictly as an attachment, even between contents
    // that are fine. A lone symbol carries six bits, too few for a byte.
    const std::string output =
        R"({"type":"tool_result","id":"c","outcome":{"type":"output","contents":[{"type":"text","text":"a"},{"type":"file","file":{"media_type":"image/png","data":"A"}},{"type":"text","text":"b"}]}})";
    EXPECT_EQ(fault_of(output), "invalid data of a image/png file: invalid length 1");

    // The bytes come back as they were.
    auto back = local::event::decode(with_data("AQID"));
    ASSERT_TRUE(back);
    const auto& files = std::get<Event::Prompt>(back->kind).attachments;
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[1].data, (std::vector<std::uint8_t>{1, 2, 3}));
}

TEST(EventJson, ConvertsEventsAndStoredRecordsBothWays) {
    // The outer retry has no wait and the inner one has a wait of zero; the conversion must keep
    // these apart in both directions.
    Event retry = Event::Completion{
        {},
        {},
        ModelProviderError::Retryable{
            error(ModelProviderError::Retryable{error(ModelProviderError::Api{500, "boom"}),
                                                core::Duration{0, 0}}),
            std::nullopt}};
    auto record = local::event::stored(retry);
    auto back = local::event::restore(std::move(record)).value();
    const auto& error = *std::get<Event::Completion>(back.kind).error;
    const auto& outer = std::get<ModelProviderError::Retryable>(error.kind);
    EXPECT_FALSE(outer.after);
    const auto& inner = std::get<ModelProviderError::Retryable>(outer.error->kind);
    EXPECT_EQ(inner.after, (core::Duration{0, 0}));
    EXPECT_EQ(std::get<ModelProviderError::Api>(inner.error->kind).status, 500);
    // The message of an error wrapped twice is that of its innermost cause.
    EXPECT_EQ(error.message(), "boom");

    // The two flags differ and one limit is absent, so a swap or a filled-in default would break
    // the comparison. The inner `from` makes the stored model and the outer one turns it back.
    core::provider::ModelInfo model{"n", "v", 1, std::nullopt, true, false};
    EXPECT_EQ(local::event::from(local::event::from(model)), model);
}

}  // namespace
