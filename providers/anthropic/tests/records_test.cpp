/*
 * Checks how the text of one stream event is parsed into a StreamEvent, and how a ReasoningState
 * is written and read back. The helpers flatten a parsed event into one line, so that a table row
 * can state a whole event, with its absent and unreadable fields, as a plain string. An accepted
 * text yields that line and a refused one yields the rendered error, so both kinds go through the
 * same comparison. Errors are compared in full, which makes the wording and the column part of
 * what must stay unchanged.
 */
#include <gtest/gtest.h>

#include <string>

#include <fmt/format.h>

#include "providers/anthropic/records.hpp"
#include "providers/common/json_text.hpp"

namespace {

using namespace anthropic;

// A lone "-" means there is no usage object at all. Inside the four slots "-" is a count that is
// absent or null, and "?" one that was present but could not be read. Both test false, so
// unreadable() is what tells them apart.
std::string counts(const std::optional<TokenCounts>& usage) {
    if (!usage) return "-";
    auto n = [](const provider_common::Count& v) {
        return v ? std::to_string(*v) : std::string(v.unreadable() ? "?" : "-");
    };
    // The slots are input, output, cache read and cache creation, so 100/1/-/- has 100 input and 1
    // output tokens and no cache counts. The expected strings depend on this order.
    return fmt::format("{}/{}/{}/{}", n(usage->input_tokens), n(usage->output_tokens),
                       n(usage->cache_read_input_tokens), n(usage->cache_creation_input_tokens));
}

// A tool call without id and name prints empty strings for them, which is why its expected text
// has three spaces before "input=". The signature of a thinking block is not printed, so a row
// that carries one shows just that it does not disturb the reading.
std::string block_text(const Block& block) {
    if (const auto* t = std::get_if<Block::Text>(&block.kind)) return "text " + t->text;
    // Missing input and null input both print as "none", while an empty object prints as {}, so
    // the difference between no input and empty input stays visible.
    if (const auto* u = std::get_if<Block::ToolUse>(&block.kind))
        return fmt::format("tool_use {} {} input={}", u->id, u->name,
                           u->input ? provider_common::json_text::compact(*u->input) : "none");
    if (const auto* t = std::get_if<Block::Thinking>(&block.kind)) return "thinking " + t->thinking;
    if (const auto* r = std::get_if<Block::RedactedThinking>(&block.kind))
        return "redacted " + r->data;
    return "other";
}

// Unknown delta types end in "other" instead of failing, so an event with a new kind of delta is
// still read as a content_block_delta with its index.
std::string delta_text(const Delta& delta) {
    if (const auto* t = std::get_if<Delta::Text>(&delta.kind)) return "text " + t->text;
    if (const auto* j = std::get_if<Delta::InputJson>(&delta.kind))
        return "json " + j->partial_json;
    if (const auto* t = std::get_if<Delta::Thinking>(&delta.kind)) return "thinking " + t->thinking;
    if (const auto* s = std::get_if<Delta::Signature>(&delta.kind))
        return "signature " + s->signature;
    return "other";
}

// The event, or the reader's message with its place.
std::string read(std::string_view text) {
    // The error is returned in place of the event, so an expected string can be compared without
    // first asking whether the text was accepted.
    auto event = read_event(text);
    if (!event) return event.error().render();
    using E = StreamEvent;
    // The lambda is instantiated once for each alternative of the event, and the branch for its
    // type supplies the return. An alternative added to StreamEvent needs a branch here too, or
    // its instantiation has nothing to return.
    return std::visit(
        [](const auto& e) -> std::string {
            using T = std::decay_t<decltype(e)>;
            if constexpr (std::is_same_v<T, E::MessageStart>)
                return fmt::format("message_start model={} usage={}", e.message.model.value_or("-"),
                                   counts(e.message.usage));
            if constexpr (std::is_same_v<T, E::ContentBlockStart>)
                return fmt::format("start {} {}", e.index, block_text(e.content_block));
            if constexpr (std::is_same_v<T, E::ContentBlockDelta>)
                return fmt::format("delta {} {}", e.index, delta_text(e.delta));
            if constexpr (std::is_same_v<T, E::ContentBlockStop>)
                return fmt::format("stop {}", e.index);
            if constexpr (std::is_same_v<T, E::MessageDelta>)
                return fmt::format("message_delta stop={} usage={}",
                                   e.delta.stop_reason.value_or("-"), counts(e.usage));
            if constexpr (std::is_same_v<T, E::MessageStop>) return "message_stop";
            if constexpr (std::is_same_v<T, E::Error>)
                return "error " + provider_common::json_text::compact(e.error);
            if constexpr (std::is_same_v<T, E::Other>) return "other";
        },
        event->kind);
}

// Faults inside a tagged event's fields are placed at the event's closing brace.
std::string at_end(std::string_view message, std::string_view text) {
    // Columns count from 1, so on a single line the column of the last byte equals the length:
    // {"type":"content_block_stop"} has 29 bytes and its missing index is reported at column 29.
    // The helper fits texts of one line that end with the closing brace.
    return fmt::format("{} at line 1 column {}", message, text.size());
}

// Unknown event, block and delta types are read as "other", the tag may stand after other fields,
// and fields that a variant does not use are ignored even when their type is odd.
TEST(AnthropicStreamEvent, Variants) {
    // For the counts, 18446744073709551616 is 2^64, one more than 64 unsigned bits hold, so it is
    // unreadable, as are -1, 1.0 and the string "1", while -0 reads as 0. An unknown field may
    // occur twice, as x does in the last ping. The error object is printed with its keys sorted,
    // so message comes before type although the input has them the other way round.
    const std::pair<const char*, const char*> cases[] = {
        {R"({"type":"ping"})", "other"},
        {R"({"type":"ping","index":"x","delta":null,"type2":1})", "other"},
        {R"({"index":0,"type":"content_block_stop"})", "stop 0"},
        {R"({"type":"message_stop","index":"ignored","message":null})", "message_stop"},
        {R"({"type":"message_start","message":{"id":"msg","model":"claude","usage":{"input_tokens":100,"output_tokens":1,"service_tier":"x"}}})",
         "message_start model=claude usage=100/1/-/-"},
        {R"({"type":"message_start"})", "message_start model=- usage=-"},
        {R"({"type":"message_start","message":{"usage":{"input_tokens":null,"cache_read_input_tokens":3,"cache_creation_input_tokens":4}}})",
         "message_start model=- usage=-/-/3/4"},
        // A count that cannot be read is none, and marked so, instead of refusing the event.
        {R"({"type":"message_delta","delta":{},"usage":{"input_tokens":-1,"output_tokens":1.0,"cache_read_input_tokens":"1","cache_creation_input_tokens":{}}})",
         "message_delta stop=- usage=?/?/?/?"},
        {R"({"type":"message_delta","delta":{},"usage":{"input_tokens":18446744073709551616,"output_tokens":[1],"cache_read_input_tokens":-0,"cache_creation_input_tokens":true}})",
         "message_delta stop=- usage=?/?/0/?"},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text"}})",
         "start 0 text "},
        {R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","id":"t","name":"n"}})",
         "start 1 tool_use t n input=none"},
        {R"({"type":"content_block_start","index":1,"content_block":{"type":"tool_use","input":null}})",
         "start 1 tool_use   input=none"},
        {R"({"type":"content_block_start","index":1,"content_block":{"input":{},"type":"tool_use"}})",
         "start 1 tool_use   input={}"},
        {R"({"type":"content_block_start","index":2,"content_block":{"type":"thinking","thinking":"hm","signature":"sig"}})",
         "start 2 thinking hm"},
        {R"({"type":"content_block_start","index":3,"content_block":{"type":"redacted_thinking","data":"xyz"}})",
         "start 3 redacted xyz"},
        {R"({"type":"content_block_start","index":4,"content_block":{"type":"server_tool_use","text":5}})",
         "start 4 other"},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":"hi"}})",
         "delta 0 text hi"},
        {R"({"type":"content_block_delta","index":1,"delta":{"partial_json":"{\"a\"","type":"input_json_delta"}})",
         R"(delta 1 json {"a")"},
        {R"({"type":"content_block_delta","index":2,"delta":{"type":"signature_delta","signature":"s","text":1}})",
         "delta 2 signature s"},
        {R"({"type":"content_block_delta","index":2,"delta":{"type":"citations_delta","citation":{}}})",
         "delta 2 other"},
        {R"({"type":"message_delta","delta":{},"usage":null})", "message_delta stop=- usage=-"},
        {R"({"type":"message_delta","delta":{"stop_reason":"tool_use"},"usage":{"output_tokens":60}})",
         "message_delta stop=tool_use usage=-/60/-/-"},
        {R"({"type":"error"})", "error null"},
        {R"({"type":"error","error":{"type":"overloaded_error","message":"Overloaded"}})",
         R"(error {"message":"Overloaded","type":"overloaded_error"})"},
        {R"({"type":"ping","x":1,"x":2})", "other"},
        {"{\"type\":\"message_stop\"} \n\t\r", "message_stop"},
    };
    // The text itself is streamed into the failure message, since the rows have no names.
    for (const auto& [text, expected] : cases)
        EXPECT_EQ(read(text), expected) << text;
}

// Absent and null are different here: a message_start without message is accepted, but one whose
// message is null is refused. A text block may lack its text and then reads as empty, whereas a
// text_delta without text is refused.
TEST(AnthropicStreamEvent, Refusals) {
    // A row holds just the message, without a position. The texts must be well-formed JSON,
    // because a syntax fault would be placed where it occurs and not at the closing brace.
    const std::string cases[][2] = {
        {R"({"type":"content_block_stop"})", "missing field `index`"},
        {R"({"type":"content_block_start"})", "missing field `index`"},
        {R"({"type":"content_block_start","index":0})", "missing field `content_block`"},
        {R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta"}})",
         "missing field `text`"},
        {R"({"type":"message_start","message":null})",
         "invalid type: null, expected struct StartedMessage"},
        {R"({"type":"message_delta"})", "missing field `delta`"},
        {R"({"type":"message_delta","delta":5})",
         "invalid type: integer `5`, expected struct MessageDelta"},
        {R"({"type":"message_delta","delta":{},"usage":5})",
         "invalid type: integer `5`, expected struct TokenCounts"},
        {R"({"type":"content_block_stop","index":-1})",
         "invalid value: integer `-1`, expected usize"},
        {R"({"type":"content_block_stop","index":0,"index":1})", "duplicate field `index`"},
        {R"({"type":"content_block_start","index":0,"content_block":"text"})",
         "invalid type: string \"text\", expected internally tagged enum Block"},
        {R"({"type":"content_block_delta","index":0,"delta":null})",
         "invalid type: null, expected internally tagged enum Delta"},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":"text","text":null}})",
         "invalid type: null, expected a string"},
        {R"({"type":"content_block_start","index":0,"content_block":{"text":"a"}})",
         "missing field `type`"},
        {R"({"type":"content_block_start","index":0,"content_block":{"type":0}})",
         "invalid type: integer `0`, expected variant identifier"},
    };
    // The position is computed from the text of the row, so a changed text needs no recounted
    // column.
    for (const auto& [text, message] : cases)
        EXPECT_EQ(read(text), at_end(message, text)) << text;
}

// These faults concern the tag or the JSON text itself, so the position is where reading stopped
// and is written out by hand.
TEST(AnthropicStreamEvent, TextLevelRefusals) {
    // The second "type" key fills columns 16 to 21, so the repetition is reported as soon as the
    // key has been read, before its value.
    EXPECT_EQ(read(R"({"type":"ping","type":"ping"})"),
              "duplicate field `type` at line 1 column 21");
    // A tag of the wrong type is placed at its value, here the 1 in column 9.
    EXPECT_EQ(read(R"({"type":1})"),
              "invalid type: integer `1`, expected variant identifier at line 1 column 9");
    // A missing tag is known when the object closes, so the column is that of the brace, 11.
    EXPECT_EQ(read(R"({"index":0})"), "missing field `type` at line 1 column 11");
    EXPECT_EQ(read(R"("ping")"),
              "invalid type: string \"ping\", expected internally tagged enum StreamEvent at line "
              "1 column 6");
    // Whitespace after the object is allowed, so the fault is the x in column 17 and not the space
    // in column 16.
    EXPECT_EQ(read(R"({"type":"ping"} x)"), "trailing characters at line 1 column 17");
    EXPECT_EQ(read(R"({"type":"ping")"), "EOF while parsing an object at line 1 column 14");
    // With no byte read the column stays 0.
    EXPECT_EQ(read(""), "EOF while parsing a value at line 1 column 0");

    // The object around the arrays counts as a level too: 1 + 126 gives the 127 levels that are
    // accepted, and one more array makes 128.
    std::string deep =
        R"({"type":"error","error":)" + std::string(126, '[') + std::string(126, ']') + "}";
    EXPECT_TRUE(read(deep).starts_with("error ")) << "127 levels are read";
    std::string deeper =
        R"({"type":"error","error":)" + std::string(127, '[') + std::string(127, ']') + "}";
    // Just the beginning is compared, so the column of the limit is left open.
    EXPECT_TRUE(read(deeper).starts_with("recursion limit exceeded")) << read(deeper);

    // A list in place of a count is normally marked unreadable and the event kept. Here the text
    // ends inside the list after 61 bytes, so there is no whole event to keep and it is refused.
    EXPECT_EQ(read(R"({"type":"message_delta","delta":{},"usage":{"input_tokens":[1)"),
              "EOF while parsing a list at line 1 column 61")
        << "a count cut short is the text's fault";
}

// The written form is compared byte for byte, including the key order, in which type comes last
// for both kinds, and the escaping of quotes and newlines.
TEST(AnthropicReasoningState, WrittenFormAndReadingBack) {
    EXPECT_EQ(write_state(ReasoningState::Thinking{"c2ln"}),
              R"({"signature":"c2ln","type":"thinking"})");
    EXPECT_EQ(write_state(ReasoningState::RedactedThinking{"a\"b\n"}),
              R"({"data":"a\"b\n","type":"redacted_thinking"})");
    // One state of each kind makes the round trip, one of them with a character outside ASCII.
    for (const ReasoningState& state : {ReasoningState(ReasoningState::Thinking{"s\u00e9"}),
                                        ReasoningState(ReasoningState::RedactedThinking{""})}) {
        auto back = read_state(write_state(state));
        ASSERT_TRUE(back) << back.error().render();
        // The index shows that the same alternative came back. The contents are then compared by
        // writing both states again.
        EXPECT_EQ(back->kind.index(), state.kind.index());
        EXPECT_EQ(write_state(*back), write_state(state));
    }

    // Spaces around the object and an unknown field do not prevent reading.
    auto reordered = read_state(R"( {"type":"thinking","extra":[1],"signature":""} )");
    ASSERT_TRUE(reordered);
    EXPECT_EQ(std::get<ReasoningState::Thinking>(reordered->kind).signature, "");

    // An unknown type is refused here, whereas read_event accepts unknown types as "other". An
    // unknown tag is placed at the end of its value, column 17, and a missing signature at the
    // closing brace, column 19. An empty array is reported as lacking its type, a bare number as
    // having the wrong one.
    const std::pair<const char*, const char*> refused[] = {
        {R"({"type":"thinking"})", "missing field `signature` at line 1 column 19"},
        {R"({"type":"summary","signature":"x"})",
         "unknown variant `summary`, expected `thinking` or `redacted_thinking` at line 1 column "
         "17"},
        {R"([])", "missing field `type` at line 1 column 2"},
        {R"(5)",
         "invalid type: integer `5`, expected internally tagged enum ReasoningState at line 1 "
         "column 1"},
    };
    for (const auto& [text, message] : refused) {
        auto state = read_state(text);
        // The check must end the test on success, because error() may not be called on a result
        // that holds a value.
        ASSERT_FALSE(state) << text;
        EXPECT_EQ(state.error().render(), message);
    }
}

}  // namespace
