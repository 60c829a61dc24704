/*
 * Converts a session's history into chat messages by feeding its events, in order, to a
 * `Conversion` that writes into a `Transcript`. An Invocation opens a recording, Response events
 * are gathered in it, and a Completion or Interrupt turns them into an assistant turn or drops
 * them. The turn stays pending until a later event or `finish` writes it out as a message.
 * `messages` returns all messages as JSON values, while `transcript` closes the earlier ones into
 * text and can go on from a kept state.
 */
#include "providers/openrouter/messages.hpp"

#include <set>
#include <string>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "providers/common/call_ids.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"
#include "providers/openrouter/replay.hpp"

namespace openrouter {

namespace {

using core::session::Event;
using core::session::ModelResponse;

constexpr std::string_view continue_prompt = "Continue from where you stopped.";
constexpr std::string_view not_run = "the user interrupted the response before the tool ran";

nlohmann::json user(nlohmann::json content) {
    return {{"content", std::move(content)}, {"role", "user"}};
}

nlohmann::json tool_message(const std::string& id, std::string content) {
    return {{"content", std::move(content)}, {"role", "tool"}, {"tool_call_id", id}};
}

bool is_image(std::string_view media_type) {
    return media_type == "image/png" || media_type == "image/jpeg" || media_type == "image/gif" ||
           media_type == "image/webp";
}

// Embeds the file in a data URL: the two bytes "Hi" as image/png give
// `data:image/png;base64,SGk=`. Types are compared exactly, and an unsupported one fails the whole
// conversion.
Outcome<nlohmann::json> attachment(const core::session::File& file) {
    std::string url =
        fmt::format("data:{};base64,{}", file.media_type, core::base64::encode(file.data));
    if (is_image(file.media_type))
        return nlohmann::json{{"image_url", {{"url", std::move(url)}}}, {"type", "image_url"}};
    if (file.media_type == "application/pdf")
        return nlohmann::json{
            {"file", {{"file_data", std::move(url)}, {"filename", "attachment.pdf"}}},
            {"type", "file"}};
    return std::unexpected(ModelProviderError::Request{
        fmt::format("unsupported attachment type `{}` (expected a PNG, JPEG, GIF, or WebP image "
                    "or a PDF document)",
                    file.media_type)});
}

// One pass over the visible history, adding to `state`.
class Conversion {
  public:
    explicit Conversion(Transcript& state) : state_(state) {}

    // The overloads of `on` are chosen by event kind; kinds without their own fall to the template
    // at the end, which ignores them.
    Outcome<void> handle(const Event& event) {
        return std::visit([&](const auto& kind) { return on(kind, event); }, event.kind);
    }

    // Whether no answer is being recorded: only then may the state be kept.
    bool settled() const { return !pending_; }

    void finish() { continuation(state_.open, state_.turn); }

  private:
    Outcome<void> on(const Event::Prompt& prompt, const Event&) {
        settle();
        // A prompt with neither text nor attachments still yields an empty message; empty text
        // beside attachments yields none.
        if (!prompt.text.empty() || prompt.attachments.empty())
            state_.open.push_back(user(prompt.text));
        for (const core::session::File& file : prompt.attachments) {
            auto part = TRY(attachment(file));
            // Each attachment becomes a user message of its own, after the text.
            state_.open.push_back(user(nlohmann::json::array({std::move(part)})));
        }
        return {};
    }

    Outcome<void> on(const Event::ToolResult& result, const Event&) {
        // An interrupted answer has already given this call a result, and a second one would
        // answer it twice. The test comes before `settle`, so a skipped result changes nothing.
        if (state_.answered.contains(result.id)) return {};
        settle();
        state_.open.push_back(
            tool_message(state_.ids.result(result.id), tool_output(result.outcome)));
        return {};
    }

    Outcome<void> on(const Event::Compaction& compaction, const Event&) {
        settle();
        state_.open.push_back(user(provider_common::history::summary(compaction.summary)));
        return {};
    }

    Outcome<void> on(const Event::Invocation& invocation, const Event&) {
        // Writes the previous turn first. If that leaves an assistant message at the end, the
        // continuation prompt goes between it and the new answer.
        continuation(state_.open, state_.turn);
        state_.last = {invocation.provider, invocation.model};
        // The answered ids cover only the latest interrupted answer.
        state_.answered.clear();
        // Starts an empty recording; one that had no Completion or Interrupt is discarded.
        pending_.emplace();
        return {};
    }

    Outcome<void> on(const Event::Response& response, const Event& event) {
        // Responses outside a recording are ignored.
        if (!pending_) return {};
        // The reasoning states of other providers mean nothing to OpenRouter.
        const auto* state = std::get_if<ModelResponse::ProviderState>(&response.response.kind);
        if (state != nullptr && state->provider != provider_id) return {};
        // Held by reference, so the session must outlive the conversion.
        pending_->push_back(std::cref(event));
        return {};
    }

    Outcome<void> on(const Event::Completion& completion, const Event&) {
        // The recording ends here whatever the outcome, which makes the state `settled` again.
        std::optional<Items> items = std::exchange(pending_, std::nullopt);
        if (!completion.error) {
            if (items && !items->empty())
                TRY_VOID(pending_turn().push(*items, std::nullopt, state_.ids));
            return {};
        }
        bool cut_off =
            completion.info.stop_reason &&
            completion.info.stop_reason->kind == core::session::StopReason::Kind::MaxTokens;
        // A failed answer leaves nothing behind unless it hit the token limit.
        if (!cut_off || !items) return {};
        // The partial text goes back, so that the continuation picks it up.
        for (const Event& event : *items) {
            const auto& item = std::get<Event::Response>(event.kind).response.kind;
            const auto* text = std::get_if<ModelResponse::Text>(&item);
            // Only text is brought back, not reasoning or tool calls. Pieces "Hel" and "lo" become
            // the content "Hello", and the continuation prompt follows if the next event is
            // another Invocation or the history ends.
            if (text != nullptr && !text->text.empty()) pending_turn().content += text->text;
        }
        return {};
    }

    Outcome<void> on(const Event::Interrupt&, const Event&) {
        if (!pending_) return {};
        Items recorded = std::move(*pending_);
        pending_.reset();
        Replay replayed = replay(recorded, state_.model, state_.last);

        Items items(replayed.items.begin(), replayed.items.end());
        TRY_VOID(pending_turn().push(items, state_.model, state_.ids));
        // The assistant message has to precede the tool messages that answer its calls. An empty
        // turn is left out.
        if (!state_.turn->empty()) state_.open.push_back(std::move(*state_.turn).into_message());
        state_.turn.reset();
        // Calls that never ran get a result saying so, so that none of them stays unanswered in
        // the history.
        for (const std::string& id : replayed.calls)
            state_.open.push_back(tool_message(
                state_.ids.result(id),
                tool_output(core::session::ToolOutcome::NotRun{std::string(not_run)})));
        // Remembered so that tool results arriving later for these ids are skipped.
        state_.answered.insert(replayed.ids.begin(), replayed.ids.end());
        return {};
    }

    template <class Other>
    Outcome<void> on(const Other&, const Event&) {
        return {};
    }

    // A prompt, tool result or compaction settles the answer before it.
    void settle() {
        // An answer still being recorded at this point is dropped; only a turn already made from a
        // finished one is written.
        pending_.reset();
        write_turn();
    }

    void write_turn() {
        if (state_.turn) state_.open.push_back(std::move(*state_.turn).into_message());
        state_.turn.reset();
    }

    // The turn is created on first use, so an answer that contributes nothing produces no message.
    AssistantTurn& pending_turn() {
        if (!state_.turn) state_.turn.emplace();
        return *state_.turn;
    }

    Transcript& state_;
    // The Response events of the current invocation; they refer to the session, so they are
    // never kept.
    std::optional<Items> pending_;
};

// Writes out every open message but the last: only the last may still change (the request's
// continuation follows it, its cache mark goes in it).
void close(Transcript& transcript) {
    provider_common::kept_history::close(transcript.closed, transcript.open, [](auto& message) {
        return provider_common::json_text::compact(message);
    });
}

}  // namespace

// Nothing is closed on this path, so `open` holds the complete list when it is returned.
Outcome<std::vector<nlohmann::json>> messages(const core::session::Session& session,
                                              std::string_view model,
                                              std::optional<std::uint64_t> room) {
    Transcript transcript{.model = std::string(model)};
    Conversion conversion(transcript);
    for (const auto& entry : provider_common::history::view(session, room))
        TRY_VOID(conversion.handle(entry.event.get()));
    conversion.finish();
    return std::move(transcript.open);
}

Outcome<Transcript> transcript(const core::session::Session& session, std::string_view model,
                               std::optional<std::uint64_t> room, Transcripts* transcripts) {
    auto entries = provider_common::history::view(session, room);
    Transcript transcript{.model = std::string(model)};
    Conversion conversion(transcript);
    TRY_VOID(provider_common::kept_history::go_on(
        session, entries, transcripts, transcript,
        [&](const Transcript& kept) { return kept.model == model; },
        [&] { return conversion.settled(); },
        [&](const Event& event) {
            // Closing after each event keeps `open` short. The result is returned afterwards, so a
            // failure is still passed on.
            auto one = conversion.handle(event);
            close(transcript);
            return one;
        }));
    // Runs once all entries are handled, so the continuation prompt is added for this request
    // after the last closing. `open` may therefore end up with more than one message.
    conversion.finish();
    return transcript;
}

void continuation(std::vector<nlohmann::json>& messages, std::optional<AssistantTurn>& turn) {
    if (turn) messages.push_back(std::move(*turn).into_message());
    // Moving from the turn leaves the optional engaged; without the reset the same turn would be
    // written again.
    turn.reset();
    // Messages that end with a user or tool message already give the model something to answer,
    // and an empty list stays empty.
    if (!messages.empty() && messages.back().value("role", "") == "assistant")
        messages.push_back(user(continue_prompt));
}

}  // namespace openrouter
