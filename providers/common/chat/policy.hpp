#pragma once

#include <optional>
#include <span>
#include <string_view>

#include "providers/common/call_ids.hpp"
#include "providers/common/chat/chunk.hpp"
#include "providers/common/request_limit.hpp"

// What one chat-completions service does its own way; the request, the stream and the provider
// frame of this folder follow it. A service that differs in a new way adds a rule here.
namespace provider_common::chat {

// Which tool call a streamed piece belongs to.
enum class CallKeys {
    // A piece without `index` starts a call; one whose `id` differs from the non-empty id of the
    // call under its index starts another.
    NewIdSplits,
    // `index` always joins; without it, an `id` (even empty) starts a call and no `id` continues
    // the last one.
    IndexJoins,
    // `index` always joins; without it, an `id` joins the first call of that id (or starts one)
    // and no `id` continues the last one.
    IdMatches,
};

// How the usage records of one answer are counted.
enum class UsageRule {
    // Each record replaces the counts, and the completion carries them (an earlier cost stays
    // when a later record has none).
    Snapshots,
    // Records raise the highest counts seen; what they add travels with the next event queued.
    Increments,
    // Each count is the largest any record gave, cache writes included; the completion carries
    // them.
    Largest,
    // Each record replaces the counts; reasoning is part of the output, as under Largest.
    Latest,
};

// Which recorded or streamed tool-call arguments are valid.
enum class ArgumentsRule { JsonObject, AnyJson };

// What the in-stream error is classified by.
enum class ErrorRule {
    CodeAndError,  // an object of the chunk's `code` (null when absent) and `error`
    ErrorAlone,    // the `error` value itself
};

// How the answers of a conversation become assistant messages.
enum class TurnRule {
    // One message per answer; an answer is followed by "Continue from where you stopped." when
    // nothing else follows it.
    PerAnswer,
    // One message for all answers up to the next prompt or tool result; a conversation that ends
    // with text is continued as a prefix on the beta path, any other with the continuation prompt.
    JoinedWithPrefix,
    // As above, but text is continued in place as `partial` on the usual path, and a turn of
    // thinking alone gives no message.
    JoinedWithPartial,
};

// A finish reason that fails the answer: "{name} response {text}".
struct FinishFailure {
    std::string_view reason;
    std::string_view text;
    bool retryable;
};

// A variant that the body sends as another reasoning effort.
struct Effort {
    std::string_view variant;
    std::string_view effort;
};

struct Policy {
    std::string_view id;       // the provider's identifier: "xai"
    std::string_view name;     // its display name in messages: "xAI"
    std::string_view article;  // before the name: "an xAI model"
    ChunkReader read_chunk;
    CallKeys keys;
    UsageRule usage;
    ArgumentsRule arguments;
    ErrorRule error;
    bool end_turn_is_stop;  // the finish reason "end_turn" means "stop"
    std::span<const FinishFailure> failures;
    TurnRule turns;
    // Only the thinking of invocations by this provider is replayed; none: all thinking.
    std::optional<std::string_view> thinking_from;
    bool max_tokens;  // the body asks for the model's output-token limit
    // The header that carries a saved session's identifier.
    std::optional<std::string_view> session_header;
    // The response header that names the request, in messages and completions.
    std::string_view request_id_header;
    // Tool entries carry the tool's `strict` flag.
    bool strict_tools = false;
    // A saved session's identifier goes in the body as `prompt_cache_key`.
    bool cache_key = false;
    // A tool call that fails validation keeps the stop reason of the finish reason; else none.
    bool call_failure_stops = true;
    // GIF attachments are sent beside PNG, JPEG and WebP ones.
    bool gif = true;
    // Who the notice of a file in a tool result names as refusing it; none: "the {name} API".
    std::optional<std::string_view> file_refuser = std::nullopt;
    // Variants sent as another `reasoning_effort`; the others go as they are.
    std::span<const Effort> efforts = {};
    // An in-stream error without a message shows its inner `error` value, not the whole one.
    bool inner_error_text = false;
    // The form in which the service takes call ids.
    call_ids::Form call_ids = call_ids::chat;
    // The largest request body the service takes.
    std::uint64_t request_limit = request_limit::fallback;
};

}  // namespace provider_common::chat
