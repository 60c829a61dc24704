/*
 * Turns the JSON text of stream events and stored reasoning states into typed records, and writes
 * those states back to text. Each format is a constant form that ties JSON members to struct
 * fields. Small forms nest in larger ones, so the block and delta forms sit inside the event form.
 * read_event and read_state run the outermost forms over a text and return the record or a fault.
 * write_state builds by hand the text that read_state accepts, so its member names and tags must
 * match state_form.
 */
#include "providers/anthropic/records.hpp"

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "providers/common/json_text.hpp"

namespace anthropic {

namespace json = core::json;

namespace {

// Block indexes are read as unsigned 64-bit numbers, the type of the `index` fields and of the
// keys in the stream's block map.
constexpr json::UnsignedKind<std::uint64_t> usize{"usize"};

using provider_common::count;

// Each count may be missing, so a usage object such as {"output_tokens": 12} still reads. A count
// left out adds nothing to the totals, because Stream::count skips it.
constexpr auto counts_form = json::record<TokenCounts>(
    "struct TokenCounts", json::defaulted("input_tokens", &TokenCounts::input_tokens, count),
    json::defaulted("output_tokens", &TokenCounts::output_tokens, count),
    json::defaulted("cache_read_input_tokens", &TokenCounts::cache_read_input_tokens, count),
    json::defaulted("cache_creation_input_tokens", &TokenCounts::cache_creation_input_tokens,
                    count));

// A message start without a model or usage is still accepted; the stream treats a missing model
// and an empty one alike.
constexpr auto started_form = json::record<StartedMessage>(
    "struct StartedMessage", json::optional("model", &StartedMessage::model, json::text),
    json::optional("usage", &StartedMessage::usage, counts_form));

// The reason is optional so that a delta without one can be told apart: Stream::act then keeps the
// reason it already has.
constexpr auto message_delta_form = json::record<MessageDelta>(
    "struct MessageDelta", json::optional("stop_reason", &MessageDelta::stop_reason, json::text));

// The fallback for a block type with no alternative below. Such a block still takes its index in
// the stream's map, but start, apply and stop yield nothing for it.
Block other_block() {
    return Block::Other{};
}

// Integer tags are not taken (the service never sends them): no index text.
constexpr auto block_form =
    json::family<Block>(
        "internally tagged enum Block", "",
        json::alternative("text", json::record<Block::Text>(
                                      "struct variant Block::Text",
                                      json::defaulted("text", &Block::Text::text, json::text))),
        json::alternative("tool_use",
                          json::record<Block::ToolUse>(
                              "struct variant Block::ToolUse",
                              json::defaulted("id", &Block::ToolUse::id, json::text),
                              json::defaulted("name", &Block::ToolUse::name, json::text),
                              json::optional("input", &Block::ToolUse::input, json::any))),
        json::alternative("thinking",
                          json::record<Block::Thinking>(
                              "struct variant Block::Thinking",
                              json::defaulted("thinking", &Block::Thinking::thinking, json::text))),
        json::alternative("redacted_thinking",
                          json::record<Block::RedactedThinking>(
                              "struct variant Block::RedactedThinking",
                              json::defaulted("data", &Block::RedactedThinking::data, json::text))))
        .otherwise(other_block);

// An increment of an unlisted type becomes Delta::Other, which apply ignores, so it does not end
// the answer with a read fault.
Delta other_delta() {
    return Delta::Other{};
}

// The members here are required, while those of a starting block fall back to defaults. A block
// may start empty, but a "text_delta" without "text" is a fault, and Stream::read then closes the
// answer with an error.
constexpr auto delta_form =
    json::family<Delta>(
        "internally tagged enum Delta", "",
        json::alternative(
            "text_delta",
            json::record<Delta::Text>("struct variant Delta::Text",
                                      json::required("text", &Delta::Text::text, json::text))),
        json::alternative(
            "input_json_delta",
            json::record<Delta::InputJson>(
                "struct variant Delta::InputJson",
                json::required("partial_json", &Delta::InputJson::partial_json, json::text))),
        json::alternative("thinking_delta",
                          json::record<Delta::Thinking>(
                              "struct variant Delta::Thinking",
                              json::required("thinking", &Delta::Thinking::thinking, json::text))),
        json::alternative(
            "signature_delta",
            json::record<Delta::Signature>(
                "struct variant Delta::Signature",
                json::required("signature", &Delta::Signature::signature, json::text))))
        .otherwise(other_delta);

// Event types without an alternative, such as "ping", end up here; Stream::act has no branch for
// them and moves on to the next event.
StreamEvent other_event() {
    return StreamEvent::Other{};
}

using Event = StreamEvent;

// The index is required wherever an event refers to a block, as it is the only link between a
// start, its deltas and its stop. "message" and "error" may be absent: a bare {"type":"error"}
// still reads, with a null error, and so is reported as a failure of the stream rather than as an
// unreadable event. In a "message_delta" the usage stands beside "delta", not inside it.
constexpr auto event_form =
    json::family<StreamEvent>(
        "internally tagged enum StreamEvent", "",
        json::alternative(
            "message_start",
            json::record<Event::MessageStart>(
                "struct variant StreamEvent::MessageStart",
                json::defaulted("message", &Event::MessageStart::message, started_form))),
        json::alternative(
            "content_block_start",
            json::record<Event::ContentBlockStart>(
                "struct variant StreamEvent::ContentBlockStart",
                json::required("index", &Event::ContentBlockStart::index, usize),
                json::required("content_block", &Event::ContentBlockStart::content_block,
                               block_form))),
        json::alternative(
            "content_block_delta",
            json::record<Event::ContentBlockDelta>(
                "struct variant StreamEvent::ContentBlockDelta",
                json::required("index", &Event::ContentBlockDelta::index, usize),
                json::required("delta", &Event::ContentBlockDelta::delta, delta_form))),
        json::alternative("content_block_stop",
                          json::record<Event::ContentBlockStop>(
                              "struct variant StreamEvent::ContentBlockStop",
                              json::required("index", &Event::ContentBlockStop::index, usize))),
        json::alternative(
            "message_delta",
            json::record<Event::MessageDelta>(
                "struct variant StreamEvent::MessageDelta",
                json::required("delta", &Event::MessageDelta::delta, message_delta_form),
                json::optional("usage", &Event::MessageDelta::usage, counts_form))),
        json::alternative("message_stop", json::record<Event::MessageStop>(
                                              "struct variant StreamEvent::MessageStop")),
        json::alternative("error", json::record<Event::Error>(
                                       "struct variant StreamEvent::Error",
                                       json::defaulted("error", &Event::Error::error, json::any))))
        .otherwise(other_event);

// Unlike the stream forms, this one has no fallback: a state of another type is a fault, since it
// could not be represented or written back. Both payloads are required for the same reason.
constexpr auto state_form = json::family<ReasoningState>(
    "internally tagged enum ReasoningState", "",
    json::alternative(
        "thinking",
        json::record<ReasoningState::Thinking>(
            "struct variant ReasoningState::Thinking",
            json::required("signature", &ReasoningState::Thinking::signature, json::text))),
    json::alternative(
        "redacted_thinking",
        json::record<ReasoningState::RedactedThinking>(
            "struct variant ReasoningState::RedactedThinking",
            json::required("data", &ReasoningState::RedactedThinking::data, json::text))));

}  // namespace

std::expected<StreamEvent, json::Fault> read_event(std::string_view text) {
    return json::read_text(event_form, text);
}

std::expected<ReasoningState, json::Fault> read_state(std::string_view text) {
    return json::read_text(state_form, text);
}

// The member order is part of the stored text. A signature "abc" gives
// {"signature":"abc","type":"thinking"}, which read_state turns back into the same state.
std::string write_state(const ReasoningState& state) {
    if (const auto* thinking = std::get_if<ReasoningState::Thinking>(&state.kind))
        return provider_common::json_text::compact(
            {{"signature", thinking->signature}, {"type", "thinking"}});
    // ReasoningState has two kinds, so what is not thinking must be redacted thinking. A third
    // kind would make this std::get throw until it gets a branch of its own.
    const auto& redacted = std::get<ReasoningState::RedactedThinking>(state.kind);
    return provider_common::json_text::compact(
        {{"data", redacted.data}, {"type", "redacted_thinking"}});
}

}  // namespace anthropic
