/*
 * Collects recorded response items into one assistant message and renders tool outcomes as
 * tool-message text. A push walks the items once, adding text to the content at once while
 * thinking, reasoning details and calls wait in locals until the walk ends. They are then placed
 * according to the mode, strict or lenient, and the model name. The parts grow across pushes, so
 * one turn can hold several answers. Moving the turn into a message comes last, since it empties
 * the parts.
 */
#include "providers/openrouter/turn.hpp"

#include <array>
#include <utility>
#include <variant>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "providers/common/history.hpp"
#include "providers/common/json_text.hpp"

namespace openrouter {

namespace {

using core::session::Event;
using core::session::ModelResponse;

// Formats are compared whole and case-sensitively. A detail with any other format name makes its
// whole list unusable, so a new format has to be added here before it can be replayed.
constexpr std::array<std::string_view, 9> known_formats = {
    "unknown",
    "anthropic-claude-v1",
    "google-gemini-v1",
    "openai-responses-v1",
    "azure-openai-responses-v1",
    "bedrock-openai-responses-v1",
    "xai-responses-v1",
    "bedrock-xai-responses-v1",
    "meta-responses-v1",
};

// Models that take the thinking of an interrupted answer back as reasoning text.
constexpr std::array<std::string_view, 3> reasoning_text_families = {"deepseek/", "moonshotai/",
                                                                     "x-ai/"};

// Gives a pointer into `value`, good only while that value lives unchanged. A non-object, a
// missing key and a member that is not a string all give null, so a `format` of null or 7 counts
// as no format at all.
const std::string* text_member(const nlohmann::json& value, std::string_view key) {
    if (!value.is_object()) return nullptr;
    auto it = value.find(key);
    return it != value.end() && it->is_string() ? &it->get_ref<const std::string&>() : nullptr;
}

bool replayable(const nlohmann::json& detail) {
    const std::string* format = text_member(detail, "format");
    if (format != nullptr) {
        bool known = false;
        for (std::string_view name : known_formats)
            known = known || *format == name;
        if (!known) return false;
    }
    const std::string* type = text_member(detail, "type");
    if (type == nullptr) return false;
    // An encrypted entry is nothing but its data, so an empty string is refused. A summary below
    // only has to be a string, and "" passes.
    if (*type == "reasoning.encrypted") {
        const std::string* data = text_member(detail, "data");
        return data != nullptr && !data->empty();
    }
    if (*type == "reasoning.summary") return text_member(detail, "summary") != nullptr;
    if (*type == "reasoning.text") {
        if (text_member(detail, "text") == nullptr) return false;
        // With format "openai-responses-v1" a text passes here without a signature; the same entry
        // with no format goes on and fails unless its signature is a non-empty string.
        if (format != nullptr && *format != "anthropic-claude-v1") return true;
        const std::string* signature = text_member(detail, "signature");
        return signature != nullptr && !signature->empty();
    }
    return false;
}

struct Call {
    std::string id;
    std::string name;
    // Joined from the argument pieces in the order they were recorded; checked as JSON only once
    // all items have been read.
    std::string arguments;
};

// Thinking at a byte offset of the turn's content.
struct Segment {
    // Counted over the whole content, including text that earlier pushes left there, so it can be
    // used directly as an insert position.
    std::size_t offset;
    std::string text;
};

// The slash is part of each prefix: "deepseek/x" matches, "deepseek-x" does not.
bool reasoning_text_family(std::string_view model) {
    for (std::string_view prefix : reasoning_text_families)
        if (model.starts_with(prefix)) return true;
    return false;
}

}  // namespace

// Text goes straight into `content`, so a strict push that fails leaves the text read up to that
// point, while the other three parts are unchanged.
Outcome<void> AssistantTurn::push(const Items& items, std::optional<std::string_view> model,
                                  provider_common::call_ids::Wire& ids) {
    bool lenient = model.has_value();
    std::string thinking;
    // Filled only in a lenient push. Offsets rise strictly, because content only grows and equal
    // offsets are merged; the backward insertion below relies on this. With segments at 2 and 5,
    // inserting at 5 first leaves 2 correct, whereas inserting at 2 first would shift the other
    // position.
    std::vector<Segment> segments;
    std::optional<std::vector<nlohmann::json>> details;
    std::vector<Call> calls;

    for (const Event& event : items) {
        const auto* response = std::get_if<Event::Response>(&event.kind);
        if (response == nullptr) continue;
        const ModelResponse::Kind& item = response->response.kind;
        if (const auto* text = std::get_if<ModelResponse::Text>(&item)) {
            content += text->text;
        } else if (const auto* thought = std::get_if<ModelResponse::Thinking>(&item)) {
            thinking += thought->text;
            if (lenient) {
                // Thinking pieces with no text between them become one segment. Text "ab",
                // thinking "x", thinking "y", text "cd" gives a single segment at offset 2 with
                // "xy", and so one inserted block rather than two.
                if (!segments.empty() && segments.back().offset == content.size())
                    segments.back().text += thought->text;
                else
                    segments.push_back({content.size(), thought->text});
            }
        } else if (const auto* state = std::get_if<ModelResponse::ProviderState>(&item)) {
            auto read = read_details(state->state);
            if (!read) {
                if (lenient) continue;
                return std::unexpected(ModelProviderError::Request{fmt::format(
                    "invalid OpenRouter reasoning details: {}", read.error().render())});
            }
            // A readable state replaces the one before it instead of adding to it, so the last one
            // counts. In a lenient push a list that cannot be replayed also drops the earlier one,
            // while an unreadable state was skipped above and leaves it in place.
            if (lenient && !replayable_details(*read))
                details.reset();
            else
                details = std::move(*read);
        } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item)) {
            calls.push_back({call->id, call->name, {}});
        } else if (const auto* piece = std::get_if<ModelResponse::ToolArguments>(&item)) {
            // Searched from the newest call back, so that when an id occurs twice the piece goes
            // to the later call. A piece whose id matches no call is dropped.
            for (auto it = calls.rbegin(); it != calls.rend(); ++it) {
                if (it->id != piece->id) continue;
                it->arguments += piece->arguments;
                break;
            }
        }
    }

    if (!lenient) {
        if (!details) reasoning += thinking;  // else the details carry the reasoning
    } else if (reasoning_text_family(*model) && !details) {
        reasoning += thinking;
    } else if (!thinking.empty()) {
        // From the last to the first, so that the earlier offsets stay valid.
        for (auto it = segments.rbegin(); it != segments.rend(); ++it)
            content.insert(it->offset, provider_common::history::interrupted::thinking(it->text));
    }
    // Appended, not assigned: details from earlier pushes into the same turn stay in front.
    if (details)
        reasoning_details.insert(reasoning_details.end(), std::make_move_iterator(details->begin()),
                                 std::make_move_iterator(details->end()));
    for (Call& call : calls) {
        // Arguments that do not parse, such as `{"a":` from a call that was cut off, are sent as
        // an empty object, which keeps the call itself in the message.
        std::string arguments =
            provider_common::json_text::parse(call.arguments) ? std::move(call.arguments) : "{}";
        // nlohmann::json turns a braced list into an object when every entry is a pair that starts
        // with a string, so each entry here must keep that shape.
        tool_calls.push_back(
            {{"function", {{"arguments", std::move(arguments)}, {"name", call.name}}},
             {"id", ids.call(call.id)},
             {"type", "function"}});
    }
    return {};
}

bool AssistantTurn::empty() const {
    return content.empty() && reasoning.empty() && reasoning_details.empty() && tool_calls.empty();
}

// Callable only on an rvalue, because the parts are moved out; the turn must not be read
// afterwards.
nlohmann::json AssistantTurn::into_message() && {
    nlohmann::json message = {{"content", std::move(content)}, {"role", "assistant"}};
    if (!reasoning.empty()) message["reasoning"] = std::move(reasoning);
    if (!reasoning_details.empty()) message["reasoning_details"] = std::move(reasoning_details);
    if (!tool_calls.empty()) message["tool_calls"] = std::move(tool_calls);
    return message;
}

std::expected<std::vector<nlohmann::json>, core::json::Fault> read_details(std::string_view state) {
    return core::json::read_text(core::json::list(core::json::any), state);
}

// One unusable entry refuses the whole list; entries are never filtered out singly.
bool replayable_details(const std::vector<nlohmann::json>& details) {
    if (details.empty()) return false;
    for (const nlohmann::json& detail : details)
        if (!replayable(detail)) return false;
    return true;
}

std::string tool_output(const core::session::ToolOutcome& outcome) {
    using Outcome = core::session::ToolOutcome;
    if (const auto* output = std::get_if<Outcome::Output>(&outcome.kind)) {
        std::string text;
        // A flag rather than a test for empty text, so that an empty first content still gets its
        // line break: "" and "a" give "\na".
        bool first = true;
        for (const core::session::Content& content : output->contents) {
            if (!first) text += '\n';
            first = false;
            if (const auto* part = std::get_if<core::session::Content::Text>(&content.kind)) {
                text += part->text;
            } else if (const auto* json =
                           std::get_if<core::session::Content::Json>(&content.kind)) {
                // A JSON string is written without quotes or escapes; other values are written as
                // compact JSON.
                text += json->value.is_string() ? json->value.get<std::string>()
                                                : provider_common::json_text::compact(json->value);
            } else if (const auto* file = std::get_if<core::session::File>(&content.kind)) {
                // The bytes are not sent. The note, such as "[image/png file of 12 bytes, ...]",
                // tells the model that a file was there.
                text += fmt::format(
                    "[{} file of {} bytes, which the OpenRouter API does not accept in tool "
                    "results]",
                    file->media_type, file->data.size());
            }
        }
        return text;
    }
    // Whatever is neither output nor failure is read as NotRun. A further alternative in the
    // variant would make this std::get throw, so it needs a branch of its own.
    const std::string& message = std::holds_alternative<Outcome::Failure>(outcome.kind)
                                     ? std::get<Outcome::Failure>(outcome.kind).message
                                     : std::get<Outcome::NotRun>(outcome.kind).reason;
    // The double braces matter: they give the object {"error": message}, where single ones would
    // give a two-element array.
    return provider_common::json_text::compact(nlohmann::json{{"error", message}});
}

}  // namespace openrouter
