/*
 * Turns the events of a session's view into user and assistant messages made of typed content
 * blocks. build feeds the events to Builder in order: an invocation opens a pending reply,
 * responses collect in it, and a completion or interruption turns it into assistant blocks, while
 * prompts, tool results and summaries go to the user side. push merges neighbouring blocks of one
 * role into one turn, so the roles alternate. finish makes sure the last turn is the user's and
 * converts the turns to JSON. stamp and cache later edit those messages in place.
 */
#include "providers/claude/src/conversation.hpp"

#include <algorithm>
#include <functional>
#include <optional>
#include <set>
#include <span>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/json/parse.hpp"
#include "core/saturating.hpp"
#include "core/text.hpp"
#include "providers/claude/src/tools.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/messages_answer.hpp"
#include "providers/common/text.hpp"

namespace claude::conversation {

namespace {

using core::session::Content;
using core::session::Event;
using core::session::File;
using core::session::ModelResponse;
using core::session::StopReason;
using core::session::ToolOutcome;
using core::session::Usage;
using json = nlohmann::json;
namespace history = provider_common::history;
namespace messages_answer = provider_common::messages_answer;

// Compared with the provider of an invocation, to decide whether its model name is kept, and with
// the provider of recorded reasoning state.
constexpr std::string_view provider_id = "claude";
constexpr std::string_view continue_text = "Continue from where you stopped.";
constexpr std::string_view not_run_reason = "the user interrupted the response before the tool ran";

template <class T>
using Result = std::expected<T, ModelProviderError>;
using messages_answer::Responses;

std::unexpected<ModelProviderError> request_error(std::string message) {
    return std::unexpected(ModelProviderError(ModelProviderError::Request{std::move(message)}));
}

json text(std::string_view value) {
    return {{"type", "text"}, {"text", value}};
}

// One message while the conversation is built.
struct Turn {
    // Set only when an input or cache count is nonzero; without it message_of leaves the usage key
    // out.
    std::optional<Usage> usage;
    std::vector<json> content;
    std::string role;
    // Missing for a reply of another provider and for text kept after a limit or refusal; stamp
    // fills it in later.
    std::optional<std::string> model;
};
using Turns = std::vector<Turn>;

// Adds to the last turn when it has the same role, otherwise opens a new one. Two tool results in
// a row thus become one user turn of two blocks.
void push(Turns& turns, std::string_view role, json block) {
    if (turns.empty() || turns.back().role != role)
        turns.push_back({{}, {}, std::string(role), {}});
    turns.back().content.push_back(std::move(block));
}

void respond(Turns& turns, std::vector<json> blocks, std::optional<std::string> model,
             const Usage& usage) {
    // A reply without blocks leaves no trace. Past this point back() is the assistant turn that
    // the blocks were pushed to.
    if (blocks.empty()) return;
    for (auto& block : blocks)
        push(turns, "assistant", std::move(block));
    if (model) turns.back().model = std::move(model);
    // Usage without input or cache tokens counts as not reported, whatever its output: input 0,
    // cache 0 and output 12 store nothing. The sum saturates, so large counts cannot wrap round to
    // 0.
    if (core::saturating_sum(usage.input, usage.cache_read, usage.cache_write) != 0)
        turns.back().usage = usage;
}

// Runs at each invocation and at the end of the conversation. Without the user turn between them,
// push would merge two consecutive replies into one assistant turn.
void continuation(Turns& turns) {
    if (!turns.empty() && turns.back().role == "assistant")
        push(turns, "user", text(continue_text));
}

// Empties the list even when the joined text is blank, so the caller can go on collecting into it.
// Blank text gives no block.
std::optional<json> text_block(std::vector<std::string>& texts) {
    std::string all = fmt::format("{}", fmt::join(texts, "\n"));
    texts.clear();
    if (core::text::is_blank(all)) return std::nullopt;
    return text(all);
}

json base64_source(const File& file) {
    return {{"type", "base64"},
            {"media_type", file.media_type},
            {"data", core::base64::encode(file.data)}};
}

// Has three results: a block, no block for a media type not listed here, or an error for text that
// is not UTF-8. Callers differ on the missing block: tool_result writes a note in its place, while
// a prompt is refused.
Result<std::optional<json>> file_block(const File& file) {
    // Compared exactly, so a type with a parameter, such as "text/plain; charset=utf-8", gets no
    // block.
    const std::string& type = file.media_type;
    if (type == "image/png" || type == "image/jpeg" || type == "image/gif" || type == "image/webp")
        return json{{"type", "image"}, {"source", base64_source(file)}};
    if (type == "application/pdf")
        return json{{"type", "document"}, {"source", base64_source(file)}};
    if (type == "text/plain") {
        std::string_view bytes(reinterpret_cast<const char*>(file.data.data()), file.data.size());
        // The JSON library throws by default when it serialises a string that is not UTF-8, so the
        // fault is reported here as a request error.
        if (auto fault = provider_common::text::utf8_fault(bytes))
            return request_error(fmt::format("text/plain file is not valid UTF-8: {}", *fault));
        return json{{"type", "document"},
                    {"source", {{"type", "text"}, {"media_type", "text/plain"}, {"data", bytes}}}};
    }
    return std::nullopt;
}

// The tool_result block of an outcome, for the call's id on the wire.
Result<json> tool_result(std::string_view id, const ToolOutcome& outcome) {
    auto failed = [&](const std::string& message) {
        return json{
            {"type", "tool_result"}, {"tool_use_id", id}, {"content", message}, {"is_error", true}};
    };
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return failed(failure->message);
    if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return failed(not_run->reason);

    // Texts wait here until a file block has to follow them. Neighbouring texts so share one
    // block, and the order of the contents is kept.
    std::vector<std::string> pending;
    std::vector<json> blocks;
    auto flush = [&] {
        if (auto block = text_block(pending)) blocks.push_back(std::move(*block));
    };
    for (const auto& content : std::get<ToolOutcome::Output>(outcome.kind).contents) {
        if (const auto* t = std::get_if<Content::Text>(&content.kind)) {
            pending.push_back(t->text);
        } else if (const auto* j = std::get_if<Content::Json>(&content.kind)) {
            // A JSON string goes in as its bare text, without quotes or escapes; other values are
            // written as compact JSON.
            pending.push_back(j->value.is_string() ? j->value.get<std::string>()
                                                   : provider_common::json_text::compact(j->value));
        } else {
            const auto& file = std::get<File>(content.kind);
            auto block = file_block(file);
            if (!block) return std::unexpected(std::move(block).error());
            if (!*block) {
                // The note waits among the texts without a flush, so it shares a block with the
                // text around it.
                pending.push_back(fmt::format(
                    "[{} file of {} bytes, which the Anthropic API does not accept in tool "
                    "results]",
                    file.media_type, file.data.size()));
                continue;
            }
            flush();
            blocks.push_back(std::move(**block));
        }
    }
    json result{{"type", "tool_result"}, {"tool_use_id", id}};
    // Without file blocks the content is one plain string, empty when there was no output. With
    // them it is an array: text, image, text gives three blocks, the last one from this final
    // flush.
    if (blocks.empty()) {
        result["content"] = fmt::format("{}", fmt::join(pending, "\n"));
    } else {
        flush();
        result["content"] = std::move(blocks);
    }
    return result;
}

// A thinking block's signature, or a redacted block's data, as the response stream records it.
std::optional<messages_answer::Reasoning> read_state(std::string_view state) {
    auto parsed = core::json::parse(state);
    // The state is taken whole or not at all: a syntax error, text after the object or a root that
    // is not an object rejects it.
    if (parsed.syntax || parsed.trailing || !core::json::intact(parsed.root) ||
        parsed.root.kind != core::json::Node::Kind::Object)
        return std::nullopt;
    // Finds a key that occurs once and holds a string. A repeated key gives null just like a
    // missing one, so an ambiguous state is rejected instead of one value being picked.
    auto only = [&](std::string_view key) -> const core::json::Node* {
        const core::json::Node* found = nullptr;
        for (const auto& member : parsed.root.members) {
            if (member.key != key) continue;
            if (found || member.value.kind != core::json::Node::Kind::String) return nullptr;
            found = &member.value;
        }
        return found;
    };
    const auto* type = only("type");
    if (!type) return std::nullopt;
    bool redacted = type->text == "redacted_thinking";
    if (!redacted && type->text != "thinking") return std::nullopt;
    // An empty string passes here; the replayable rule below turns it down.
    const auto* carried = only(redacted ? "data" : "signature");
    if (!carried) return std::nullopt;
    return messages_answer::Reasoning{redacted, carried->text};
}

const ModelResponse& item_of(const Event& event) {
    return std::get<Event::Response>(event.kind).response;
}

// How Claude Code's answers are replayed: its calls under their wire ids and names.
const messages_answer::Rules& rules() {
    static const messages_answer::Rules value{
        .read = read_state,
        .replayable =
            [](const messages_answer::Reasoning& reasoning) { return !reasoning.carried.empty(); },
        .unsigned_thinking_as_text = false,
        .invalid_state = "invalid Claude Code reasoning state",
        .tool_use =
            [](const std::string& id, const std::string& name, const std::string& arguments) {
                // Arguments that do not parse become an empty object, so the call stays in the
                // conversation and its tool_result still has a tool_use to refer to.
                auto input = provider_common::json_text::parse(arguments);
                return json{{"type", "tool_use"},
                            {"id", id},
                            {"name", tools::wire_name(name)},
                            {"input", input ? std::move(*input) : json::object()}};
            },
    };
    return value;
}

Result<std::vector<json>> assistant_content(const Responses& responses, bool interrupted,
                                            provider_common::call_ids::Wire& ids) {
    return messages_answer::assistant_content(responses, interrupted, rules(), ids);
}

// Each count stops at its maximum instead of wrapping, so a huge total cannot turn into a small
// one.
void sum_into(Usage& sum, const Usage& usage) {
    sum.input = core::saturating_add(sum.input, usage.input);
    sum.output = core::saturating_add(sum.output, usage.output);
    sum.cache_read = core::saturating_add(sum.cache_read, usage.cache_read);
    sum.cache_write = core::saturating_add(sum.cache_write, usage.cache_write);
}

Usage usage_of(const Responses& responses) {
    Usage sum;
    for (const Event& event : responses)
        sum_into(sum, std::get<Event::Response>(event.kind).usage);
    return sum;
}

bool is_tool_result(const json& block) {
    auto it = block.find("type");
    return it != block.end() && *it == "tool_result";
}

// Moves the content out of the turn, so a turn can be converted only once.
json message_of(Turn& turn) {
    // The Messages API wants tool results ahead of other blocks in a user message. The stable
    // partition keeps the order within both groups: text, result A, result B becomes result A,
    // result B, text.
    std::stable_partition(turn.content.begin(), turn.content.end(), is_tool_result);
    json message{{"role", turn.role}, {"content", std::move(turn.content)}};
    if (turn.model) message["model"] = *turn.model;
    if (turn.usage)
        message["usage"] = {{"input_tokens", turn.usage->input},
                            {"cache_read_input_tokens", turn.usage->cache_read},
                            {"cache_creation_input_tokens", turn.usage->cache_write},
                            {"output_tokens", turn.usage->output}};
    return message;
}

// The conversation as the events of the session's view build it.
class Builder {
  public:
    // Events must come in session order. pending_ says whether a reply is open; a response,
    // completion or interruption without one is ignored. Responses are kept by reference, so their
    // events must stay alive until the reply is closed.
    Result<void> add(const Event& event) {
        if (const auto* prompt = std::get_if<Event::Prompt>(&event.kind)) return on(*prompt);
        if (const auto* result = std::get_if<Event::ToolResult>(&event.kind)) {
            // interrupt() has already answered this call, and a second result would give one
            // tool_use two answers.
            if (answered_.contains(result->id)) return {};
            auto block = tool_result(ids_.result(result->id), result->outcome);
            if (!block) return std::unexpected(std::move(block).error());
            user_side({std::move(*block)});
        } else if (const auto* compaction = std::get_if<Event::Compaction>(&event.kind)) {
            user_side({text(history::summary(compaction->summary))});
        } else if (const auto* invocation = std::get_if<Event::Invocation>(&event.kind)) {
            continuation(turns_);
            answered_.clear();
            // Starts an empty reply. If an earlier one was still open, its responses are dropped
            // here.
            pending_.emplace();
            reply_model_.reset();
            if (invocation->provider == provider_id) reply_model_ = invocation->model;
        } else if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
            // Reasoning state of another provider is left out, since read_state knows only this
            // one's form. Other kinds of response are kept whichever provider wrote them.
            const auto* state = std::get_if<ModelResponse::ProviderState>(&response->response.kind);
            if (pending_ && (state == nullptr || state->provider == provider_id))
                pending_->push_back(std::cref(event));
        } else if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
            if (pending_) return on(*completion);
        } else if (std::holds_alternative<Event::Interrupt>(event.kind)) {
            if (pending_) return interrupt();
        }
        return {};
    }

    // Uses up the builder. A reply that is still open is not written.
    Result<Conversation> finish() && {
        continuation(turns_);
        // After continuation the last turn is the user's if there is a turn at all, so it is the
        // empty conversation that fails here.
        if (turns_.empty() || turns_.back().role != "user")
            return request_error(
                "Claude Code requires a user prompt or tool result after the conversation");
        std::vector<json> messages;
        for (auto& turn : turns_)
            messages.push_back(message_of(turn));
        return Conversation(std::move(messages));
    }

  private:
    Result<void> on(const Event::Prompt& prompt) {
        std::vector<json> blocks;
        // A prompt with blank text and no files adds no block, yet user_side still closes an open
        // reply.
        if (!core::text::is_blank(prompt.text)) blocks.push_back(text(prompt.text));
        for (const auto& file : prompt.attachments) {
            auto block = file_block(file);
            if (!block) return std::unexpected(std::move(block).error());
            if (!*block)
                return request_error(
                    fmt::format("Claude Code does not accept `{}` files", file.media_type));
            blocks.push_back(std::move(**block));
        }
        user_side(std::move(blocks));
        return {};
    }

    Result<void> on(const Event::Completion& completion) {
        Responses reply = std::move(*pending_);
        // Moving from an optional leaves it engaged, so without the reset later responses would
        // still be taken as part of this reply.
        pending_.reset();
        Usage usage = usage_of(reply);
        sum_into(usage, completion.usage);
        if (!completion.error) {
            std::optional<std::string> model;
            // The model reported by the completion wins over the one the invocation asked for. A
            // reply of another provider stays without a model.
            if (reply_model_) model = completion.info.model ? completion.info.model : reply_model_;
            auto blocks = assistant_content(reply, false, ids_);
            if (!blocks) return std::unexpected(std::move(blocks).error());
            respond(turns_, std::move(*blocks), std::move(model), usage);
            return {};
        }
        auto stop = completion.info.stop_reason;
        // Any other error drops the whole reply, including its text.
        if (!stop ||
            (stop->kind != StopReason::Kind::MaxTokens && stop->kind != StopReason::Kind::Refusal))
            return {};
        // What was written before the limit or the refusal is kept; the rest is not.
        std::string written;
        for (const Event& event : reply)
            if (const auto* t = std::get_if<ModelResponse::Text>(&item_of(event).kind))
                written += t->text;
        if (core::text::is_blank(written)) return {};
        std::vector<json> blocks;
        blocks.push_back(text(written));
        respond(turns_, std::move(blocks), std::nullopt, usage);
        return {};
    }

    // Closes the open reply with its responses as history rewrites them, then answers the calls
    // that rewriting lists, so that they do not stay without a result.
    Result<void> interrupt() {
        Responses reply = std::move(*pending_);
        pending_.reset();
        history::interrupted::Response rewritten(reply);
        Responses restated(rewritten.events.begin(), rewritten.events.end());
        auto blocks = assistant_content(restated, true, ids_);
        if (!blocks) return std::unexpected(std::move(blocks).error());
        // Usage is counted from the recorded responses, not from the rewritten ones.
        respond(turns_, std::move(*blocks), reply_model_, usage_of(reply));
        for (const auto& [id, name] : rewritten.calls) {
            auto block =
                tool_result(ids_.result(id), ToolOutcome::NotRun{std::string(not_run_reason)});
            if (!block) return std::unexpected(std::move(block).error());
            push(turns_, "user", std::move(*block));
        }
        // From now until the next invocation, add skips results recorded for these ids.
        answered_.insert(rewritten.ids.begin(), rewritten.ids.end());
        return {};
    }

    void user_side(std::vector<json> blocks) {
        // User input ends a reply that was neither completed nor interrupted; what it had
        // collected is discarded.
        pending_.reset();
        for (auto& block : blocks)
            push(turns_, "user", std::move(block));
    }

    Turns turns_;
    std::optional<Responses> pending_;
    // Set only while the latest invocation is one of this provider.
    std::optional<std::string> reply_model_;
    std::set<std::string> answered_;
    // One mapping serves the whole conversation, so a tool_use and its tool_result get matching
    // ids.
    provider_common::call_ids::Wire ids_{provider_common::call_ids::plain};
};

}  // namespace

std::expected<Conversation, ModelProviderError> build(const core::session::Session& session,
                                                      std::optional<std::uint64_t> room) {
    Builder builder;
    // The first event that cannot be converted ends the build with its error; no partial
    // conversation is returned.
    for (const auto& entry : history::view(session, room))
        if (auto ok = builder.add(entry.event); !ok) return std::unexpected(std::move(ok).error());
    return std::move(builder).finish();
}

void Conversation::stamp(std::string_view requested, std::string_view resolved) {
    for (auto& message : messages_) {
        if (message.value("role", "") != "assistant") continue;
        auto model = message.find("model");
        // The missing key is tested first because the end iterator must not be dereferenced. With
        // requested "a" and resolved "b", a message of "a" or of no model becomes "b", while one
        // of "c" keeps its model.
        if (model == message.end() || model->is_null() || *model == requested)
            message["model"] = resolved;
    }
}

void Conversation::cache() {
    std::optional<std::size_t> last, earlier;
    // Counts down from the last index to 0 and does not run at all for an empty list.
    for (std::size_t i = messages_.size(); i-- > 0;) {
        if (messages_[i].value("role", "") != "user") continue;
        if (!last) {
            last = i;
        } else {
            earlier = i;
            break;
        }
    }
    if (!last) return;
    // For user, assistant, user, last is 2 and earlier is 0, so message 0 is marked. With a single
    // user message, that one is.
    auto& content = messages_[earlier.value_or(*last)]["content"];
    if (content.is_array() && !content.empty())
        content.back()["cache_control"] = {{"type", "ephemeral"}};
}

}  // namespace claude::conversation
