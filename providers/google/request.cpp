/*
 * Turns a session's history, system prompt and tools into the body of a generateContent request.
 * Events pass one at a time through a Conversion, which gathers a response's items into an open
 * turn and, when the turn completes or is interrupted, converts them into parts of a "model"
 * content; prompts, tool results and summaries become "user" parts. Contents that can no longer
 * grow are written out as text straight away, so a later request can go on from the kept Replay
 * instead of converting the history again. build joins that text with the other fields, and text
 * writes the whole.
 */
#include "providers/google/request.hpp"

#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "core/text.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"

namespace google {

namespace {

using core::session::Event;
using core::session::ModelResponse;
using core::session::ToolOutcome;
using Error = core::provider::ModelProviderError;

constexpr std::string_view continue_prompt = "Continue from where you stopped.";
// Call identifiers with this prefix stay out of the request; see with_call_id.
constexpr std::string_view made_up_prefix = "gemini-call-";

nlohmann::json text_part(std::string text) {
    return {{"text", std::move(text)}};
}

// Carries a thought signature that has no text or call of its own to sit on.
nlohmann::json signed_empty_part(std::string signature) {
    return {{"text", ""}, {"thoughtSignature", std::move(signature)}};
}

// The arguments as one JSON value; an empty object when they are empty or not one value.
// The service takes only an object: a call that came with other arguments was not run, and is
// sent back with none.
nlohmann::json arguments_value(std::string_view text) {
    auto parsed = provider_common::json_text::parse(text);
    return parsed && parsed->is_object() ? std::move(*parsed) : nlohmann::json::object();
}

// Takes the replayed events one at a time into a replay.
class Conversion {
  public:
    explicit Conversion(Replay& replay) : replay_(replay) {}

    std::expected<void, Error> handle(const Event& event) {
        // The event goes along with its kind because a response is recorded by reference to the
        // whole event. Kinds without an overload of their own fall to the template below, which
        // ignores them.
        return std::visit([&](const auto& kind) { return on(kind, event); }, event.kind);
    }

  private:
    using Outcome = std::expected<void, Error>;

    Outcome on(const Event::Prompt& prompt, const Event&) {
        // A turn still open here had neither a completion nor an interrupt, and its items are
        // dropped.
        replay_.turn.reset();
        // A prompt of attachments alone gets no empty text part, but a wholly empty prompt does,
        // so that it still leaves a part in the history.
        if (!prompt.text.empty() || prompt.attachments.empty())
            push(replay_.open, "user", text_part(prompt.text));
        for (const core::session::File& file : prompt.attachments)
            push(replay_.open, "user", {{"inlineData", inline_data(file)}});
        return {};
    }

    Outcome on(const Event::ToolResult& result, const Event&) {
        // These calls were already answered by replay_interrupted. It collects call names in a map
        // of its own, so without this check such a result could fail below for want of a name.
        if (replay_.skipped.contains(result.id)) return {};
        auto name = replay_.names.find(result.id);
        if (name == replay_.names.end())
            return std::unexpected(Error::Request{
                fmt::format("tool result `{}` has no matching tool call", result.id)});
        replay_.turn.reset();
        nlohmann::json answer = {{"name", name->second},
                                 {"response", function_response(result.outcome)}};
        push(replay_.open, "user",
             {{"functionResponse",
               with_call_id(std::move(answer), result.id, replay_.ids.result(result.id))}});
        return {};
    }

    Outcome on(const Event::Interrupt&, const Event&) {
        // After a completion the turn is already closed, and an interrupt changes nothing.
        if (!replay_.turn) return {};
        Recorded turn = std::move(*replay_.turn);
        replay_.turn.reset();
        replay_interrupted(turn, !replay_.pre3, replay_.open, replay_.skipped, replay_.ids);
        return {};
    }

    Outcome on(const Event::Compaction& compaction, const Event&) {
        replay_.turn.reset();
        push(replay_.open, "user",
             text_part(provider_common::history::summary(compaction.summary)));
        return {};
    }

    Outcome on(const Event::Invocation&, const Event&) {
        // Anything the model said last must be followed by a user content before its next
        // response, or push would merge the two responses into one.
        continue_response(replay_.open);
        // The skipped identifiers matter only for results that come before the next response.
        replay_.skipped.clear();
        replay_.turn.emplace();
        return {};
    }

    Outcome on(const Event::Response&, const Event& event) {
        // Only a reference is stored, so the event must stay alive until the turn is closed.
        if (replay_.turn) replay_.turn->push_back(std::cref(event));
        return {};
    }

    Outcome on(const Event::Completion& completion, const Event&) {
        if (!replay_.turn) return {};
        Recorded turn = std::move(*replay_.turn);
        replay_.turn.reset();
        if (!completion.error) {
            // The names go into the replay's own map, where the tool results that follow look them
            // up. Thoughts are left out, as the replay flag is false.
            auto parts = model_parts(turn, replay_.names, false, replay_.ids);
            if (!replay_.pre3) sign_first_call(parts);
            for (auto& part : parts)
                push(replay_.open, "model", std::move(part));
            return {};
        }
        const auto& stop = completion.info.stop_reason;
        // Any other failed response leaves nothing in the history, neither its text nor its calls.
        if (!stop || stop->kind != core::session::StopReason::Kind::MaxTokens) return {};
        // The text cut off at the output limit goes back, so that the model can go on from it.
        std::string text;
        for (const Event& event : turn) {
            // The get cannot throw, since only responses are ever recorded in a turn.
            const auto& item = std::get<Event::Response>(event.kind).response.kind;
            if (const auto* piece = std::get_if<ModelResponse::Text>(&item)) text += piece->text;
        }
        if (!text.empty()) push(replay_.open, "model", text_part(std::move(text)));
        return {};
    }

    template <class Other>
    Outcome on(const Other&, const Event&) {
        return {};
    }

    // The service refuses an unsigned first call of a turn from a Gemini 3 model.
    static void sign_first_call(std::vector<nlohmann::json>& parts) {
        for (auto& part : parts) {
            if (!part.contains("functionCall")) continue;
            // Later calls of the same turn stay as they are: with unsigned calls A and B, only A
            // gets the substitute.
            if (!part.contains("thoughtSignature")) part["thoughtSignature"] = skip_signature;
            return;
        }
    }

    Replay& replay_;
};

std::string entry_text(Entry& entry) {
    // Moves the entry's parts and role out, so an entry can be written only once.
    return provider_common::json_text::compact(
        {{"parts", std::move(entry.parts)}, {"role", std::move(entry.role)}});
}

// Writes out every open content but the last: only the last takes the parts that follow.
void close(Replay& replay) {
    provider_common::kept_history::close(replay.closed, replay.open,
                                         [](auto& entry) { return entry_text(entry); });
}

bool before_gemini3(std::string_view model) {
    auto major = major_version(model);
    // A name without a version counts as Gemini 3 or later, and its first calls are therefore
    // signed.
    return major && *major < 3;
}

// The compact text of the `contents` list; with `replays`, it goes on from what the session's
// last request kept, and keeps its own.
Outcome<std::string> contents_text(const core::session::Session& session, std::string_view model,
                                   std::optional<std::uint64_t> room, Replays* replays) {
    auto entries = provider_common::history::view(session, room);
    Replay replay;
    replay.pre3 = before_gemini3(model);
    Conversion conversion(replay);
    // The first callback rejects a kept replay made under the other signature rule. The second is
    // false while a turn is open, when the replay still holds references to single events instead
    // of finished parts.
    auto handled = provider_common::kept_history::go_on(
        session, entries, replays, replay,
        // What an older model made of the history is not what this one gets.
        [pre3 = replay.pre3](const Replay& kept) { return kept.pre3 == pre3; },
        [&] { return !replay.turn; },
        [&](const Event& event) {
            auto one = conversion.handle(event);
            // Run after each event, so the open list stays short; push looks only at the last
            // content, which remains open.
            close(replay);
            return one;
        });
    if (!handled) return std::unexpected(std::move(handled).error());
    // close leaves the last content open, so a history that ends with the model is noticed here
    // and gets its user prompt.
    continue_response(replay.open);
    std::string text = "[" + std::move(replay.closed);
    for (auto& entry : replay.open) {
        // More than the bracket means that an entry precedes this one. An empty history gives
        // exactly "[]", which build tests for.
        if (text.size() > 1) text += ',';
        text += entry_text(entry);
    }
    return text + "]";
}

Outcome<nlohmann::json> parsed(const std::string& text) {
    auto value = provider_common::json_text::parse(text);
    if (!value) return std::unexpected(Error::Request{value.error().render()});
    return std::move(*value);
}

}  // namespace

void push(Contents& contents, std::string_view role, nlohmann::json part) {
    // Neighbouring contents thus never share a role: the results of two parallel calls become two
    // parts of one "user" content.
    if (contents.empty() || contents.back().role != role)
        contents.push_back({std::string(role), {}});
    contents.back().parts.push_back(std::move(part));
}

void continue_response(Contents& contents) {
    // Does nothing on an empty list or after a user content, so calling it twice adds one prompt.
    if (!contents.empty() && contents.back().role == "model")
        push(contents, "user", text_part(std::string(continue_prompt)));
}

nlohmann::json with_call_id(nlohmann::json object, const std::string& id, std::string wire) {
    // The test is on the session's identifier, the value sent is the wire one. A call and its
    // result are tested by the same identifier, so either both carry an "id" or neither does.
    if (!id.empty() && !id.starts_with(made_up_prefix)) object["id"] = std::move(wire);
    return object;
}

// The result is a JSON object in every case. A lone JSON output that is an object goes as it is,
// and a lone 5 becomes {"result": 5}. Otherwise the contents are joined as lines of text, and no
// contents at all give {"result": ""}.
nlohmann::json function_response(const ToolOutcome& outcome) {
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return {{"error", failure->message}};
    if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return {{"error", not_run->reason}};
    const auto& contents = std::get<ToolOutcome::Output>(outcome.kind).contents;
    if (contents.size() == 1)
        if (const auto* json = std::get_if<core::session::Content::Json>(&contents[0].kind))
            return json->value.is_object() ? json->value : nlohmann::json{{"result", json->value}};
    std::string text;
    for (std::size_t i = 0; i < contents.size(); ++i) {
        if (i > 0) text += '\n';
        text += content_text(contents[i]);
    }
    return {{"result", std::move(text)}};
}

std::string content_text(const core::session::Content& content) {
    if (const auto* text = std::get_if<core::session::Content::Text>(&content.kind))
        return text->text;
    if (const auto* json = std::get_if<core::session::Content::Json>(&content.kind))
        return json->value.is_string() ? json->value.get<std::string>()
                                       : provider_common::json_text::compact(json->value);
    const auto& file = std::get<core::session::File>(content.kind);
    return fmt::format(
        "[{} file of {} bytes, which the Gemini API does not accept in tool results]",
        file.media_type, file.data.size());
}

nlohmann::json inline_data(const core::session::File& file) {
    return {{"data", core::base64::encode(file.data)}, {"mimeType", file.media_type}};
}

// Builds the parts of one model turn in a single pass. Text "Hel", text "lo", a signature, a call
// and the argument pieces `{"a":` and `1}` give two parts: the text "Hello" and a signed
// functionCall with args {"a": 1}. With replay set, thoughts are kept as text parts; otherwise
// they are dropped. The name of each call is also entered in names.
std::vector<nlohmann::json> model_parts(std::span<const std::reference_wrapper<const Event>> events,
                                        CallNames& names, bool replay,
                                        provider_common::call_ids::Wire& ids) {
    struct Call {
        std::string id;
        // An index, not a pointer, since the list may reallocate as it grows; parts are only
        // appended, so it stays right.
        std::size_t part;
        std::string arguments;
    };
    std::vector<nlohmann::json> parts;
    std::optional<std::string> signature;  // waiting for the next part
    bool merge = false;                    // the last part is unsigned text that may grow
    std::vector<Call> calls;
    std::string thinking;

    auto flush_thinking = [&] {
        if (thinking.empty()) return;
        parts.push_back(text_part(provider_common::history::interrupted::thinking(thinking)));
        thinking.clear();
        // The thought is now the last part, and following text must not be added to it.
        merge = false;
    };

    for (const Event& event : events) {
        const auto* response = std::get_if<Event::Response>(&event.kind);
        if (response == nullptr) continue;
        const ModelResponse::Kind& item = response->response.kind;
        if (const auto* thought = std::get_if<ModelResponse::Thinking>(&item)) {
            if (replay) thinking += thought->text;
            // Leaves merge untouched, so without replay two texts with a thought between them
            // still become one part.
            continue;
        }
        // Written before the item that follows, which keeps the thoughts in their place in the
        // turn.
        if (replay) flush_thinking();
        if (const auto* text = std::get_if<ModelResponse::Text>(&item)) {
            // A waiting signature forces a new part, because it belongs to this text and not to
            // the text before it.
            if (!signature && merge) {
                parts.back()["text"].get_ref<std::string&>() += text->text;
            } else {
                nlohmann::json part = text_part(text->text);
                if (signature) part["thoughtSignature"] = *signature;
                // Signed text does not grow, so the next text starts its own part. Read before the
                // signature is cleared below.
                merge = !signature;
                parts.push_back(std::move(part));
            }
            signature.reset();
        } else if (const auto* state = std::get_if<ModelResponse::ProviderState>(&item)) {
            // State of another provider means nothing here; a signature already waiting goes on
            // waiting.
            if (state->provider != provider_id || state->state.empty()) continue;
            // Two signatures in a row: the earlier one goes out on an empty text part, or it would
            // be overwritten.
            if (signature) {
                parts.push_back(signed_empty_part(std::move(*signature)));
                merge = false;
            }
            signature = state->state;
        } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item)) {
            names[call->id] = call->name;
            // The size before the append is the index that the call's part will have.
            calls.push_back({call->id, parts.size(), ""});
            nlohmann::json part = {{"functionCall", with_call_id({{"name", call->name}}, call->id,
                                                                 ids.call(call->id))}};
            if (signature) part["thoughtSignature"] = std::move(*signature);
            parts.push_back(std::move(part));
            // Needed even after the move above, which leaves the optional holding an emptied
            // string.
            signature.reset();
            merge = false;
        } else if (const auto* piece = std::get_if<ModelResponse::ToolArguments>(&item)) {
            // Searched from the newest call back, so that when an identifier occurs twice the
            // piece goes to the later call. A piece that matches no call is dropped.
            for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
                if (it->id != piece->id) continue;
                it->arguments += piece->arguments;
                break;
            }
        }
    }
    if (replay) flush_thinking();
    // A signature that nothing followed is still sent, on an empty text part.
    if (signature) parts.push_back(signed_empty_part(std::move(*signature)));
    // Set only now, because pieces of several calls may be interleaved and are not valid JSON
    // until complete. A call without pieces gets an empty object.
    for (const Call& call : calls)
        parts[call.part]["functionCall"]["args"] = arguments_value(call.arguments);
    return parts;
}

Outcome<nlohmann::json> contents(const core::session::Session& session, std::string_view model,
                                 std::optional<std::uint64_t> room) {
    // Without kept replays the whole history is converted afresh.
    auto text = contents_text(session, model, room, nullptr);
    if (!text) return std::unexpected(std::move(text).error());
    return parsed(*text);
}

Outcome<Body> build(const core::provider::ModelInfo& model, const core::session::Session& session,
                    const std::optional<std::string>& system,
                    const std::vector<core::extension::tool::ToolInfo>& tools, std::uint64_t limit,
                    Replays* replays) {
    // The history is given the room that the limit leaves beside the system prompt and the tools.
    auto list = contents_text(session, model.name,
                              provider_common::request_limit::room(limit, system, tools), replays);
    if (!list) return std::unexpected(std::move(list).error());
    if (*list == "[]")
        return std::unexpected(
            Error::Request{"cannot invoke a Gemini model with an empty session"});
    // The contents stay text, so a long history is not parsed just to be written out again.
    Body body{nlohmann::json::object(), std::move(*list)};
    if (system && !core::text::is_blank(*system))
        body.fields["systemInstruction"] = {{"parts", nlohmann::json::array({text_part(*system)})}};
    if (!tools.empty()) {
        nlohmann::json declarations = nlohmann::json::array();
        for (const auto& tool : tools)
            declarations.push_back({{"description", tool.description},
                                    {"name", tool.name},
                                    {"parametersJsonSchema", tool.parameters}});
        body.fields["tools"] =
            nlohmann::json::array({{{"functionDeclarations", std::move(declarations)}}});
    }
    // For "default" the field stays unset here, and the invocation may still fill it for older
    // models that think.
    if (model.variant != "default")
        body.fields["generationConfig"] = {
            {"thinkingConfig", {{"includeThoughts", true}, {"thinkingLevel", model.variant}}}};
    return body;
}

std::string text(const Body& body) {
    // The contents are already JSON text and go in under their key as they are.
    return provider_common::json_text::compact_with(body.fields, "contents", body.contents);
}

Outcome<nlohmann::json> body(const core::provider::ModelInfo& model,
                             const core::session::Session& session,
                             const std::optional<std::string>& system,
                             const std::vector<core::extension::tool::ToolInfo>& tools,
                             std::uint64_t limit) {
    // The same request as one JSON value, at the price of parsing the contents back; it neither
    // uses nor changes kept replays.
    auto built = build(model, session, system, tools, limit, nullptr);
    if (!built) return std::unexpected(std::move(built).error());
    auto list = parsed(built->contents);
    if (!list) return std::unexpected(std::move(list).error());
    auto whole = std::move(built->fields);
    whole["contents"] = std::move(*list);
    return whole;
}

}  // namespace google
