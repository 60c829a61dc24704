/*
 * Rebuilds an answer's content blocks from its recorded items in two passes. The first folds the
 * items into a list of parts, joining runs of text, adding arguments to their call and pairing
 * thinking with the provider state that follows it; the second turns the parts into blocks, once
 * no part can grow any more. A finished answer fails on a state that does not read, while an
 * interrupted one drops the states it cannot replay and may keep their thinking as text.
 */
#include "providers/common/messages_answer.hpp"

#include <type_traits>
#include <utility>
#include <variant>

#include "core/text.hpp"
#include "providers/common/history.hpp"

namespace provider_common::messages_answer {

namespace {

using core::provider::ModelProviderError;
using core::session::Event;
using core::session::ModelResponse;
using json = nlohmann::json;

json text(std::string_view value) {
    return {{"type", "text"}, {"text", value}};
}

// One entry of the working list of an answer being replayed.
struct Part {
    enum class Kind { Text, Block, ToolUse };
    Kind kind;
    std::string text;      // Text: the text; ToolUse: the argument text so far
    json block;            // Block: the finished block
    std::string id, name;  // ToolUse

    static Part of_text(std::string text) { return {Kind::Text, std::move(text), nullptr, {}, {}}; }
    static Part of_block(json block) { return {Kind::Block, {}, std::move(block), {}, {}}; }
    static Part of_call(std::string id, std::string name) {
        return {Kind::ToolUse, {}, nullptr, std::move(id), std::move(name)};
    }
};

const ModelResponse& item_of(const Event& event) {
    return std::get<Event::Response>(event.kind).response;
}

}  // namespace

std::expected<std::vector<json>, ModelProviderError> assistant_content(const Responses& responses,
                                                                       bool interrupted,
                                                                       const Rules& rules,
                                                                       call_ids::Wire& ids) {
    std::vector<Part> parts;
    std::string thinking;  // the run of consecutive thinking items
    const ModelResponse* previous = nullptr;
    auto previous_is = [&]<class T>(std::type_identity<T>) {
        return previous != nullptr && std::holds_alternative<T>(previous->kind);
    };
    auto thinking_as_text = [&] {
        parts.push_back(Part::of_text(history::interrupted::thinking(thinking)));
        thinking.clear();
    };

    for (const Event& event : responses) {
        const ModelResponse& item = item_of(event);
        bool is_thinking = std::holds_alternative<ModelResponse::Thinking>(item.kind);
        const auto* state = std::get_if<ModelResponse::ProviderState>(&item.kind);
        std::optional<Reasoning> read;
        if (state != nullptr) read = rules.read(state->state);
        bool replayed = interrupted && read && rules.replayable(*read);
        // The thinking run ends here unsigned unless this item is a replayed state with a
        // signature. A redacted state does not carry the run's text, so the run is written out
        // before it.
        if (rules.unsigned_thinking_as_text && interrupted && !is_thinking && !thinking.empty() &&
            !(replayed && !read->redacted))
            thinking_as_text();

        if (const auto* t = std::get_if<ModelResponse::Text>(&item.kind)) {
            // Both tests are needed: after thinking "a" was written out as text, a text "b" finds
            // a Text part last, but the previous item was thinking, so "b" gets a part of its own.
            if (previous_is(std::type_identity<ModelResponse::Text>{}) && !parts.empty() &&
                parts.back().kind == Part::Kind::Text)
                parts.back().text += t->text;
            else
                parts.push_back(Part::of_text(t->text));
        } else if (const auto* th = std::get_if<ModelResponse::Thinking>(&item.kind)) {
            // A finished answer does not clear the run after other items, so a new run must drop
            // the old one here.
            if (!previous_is(std::type_identity<ModelResponse::Thinking>{})) thinking.clear();
            thinking += th->text;
        } else if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item.kind)) {
            parts.push_back(Part::of_call(call->id, call->name));
        } else if (const auto* args = std::get_if<ModelResponse::ToolArguments>(&item.kind)) {
            // Searched from the back, so the newest call with the id takes the arguments, even
            // when other items came in between.
            for (auto it = parts.rbegin(); it != parts.rend(); ++it) {
                if (it->kind == Part::Kind::ToolUse && it->id == args->id) {
                    it->text += args->arguments;
                    break;
                }
            }
        } else if (!interrupted || replayed) {
            // Only a finished answer can get here without a state that was read, since `replayed`
            // implies one.
            if (!read)
                return std::unexpected(
                    ModelProviderError(ModelProviderError::Request{rules.invalid_state}));
            if (read->redacted) {
                parts.push_back(
                    Part::of_block({{"type", "redacted_thinking"}, {"data", read->carried}}));
            } else {
                // The signature goes with the thinking directly before it; otherwise the text is
                // empty, not that of an older run.
                std::string said = previous_is(std::type_identity<ModelResponse::Thinking>{})
                                       ? thinking
                                       : std::string();
                parts.push_back(Part::of_block({{"type", "thinking"},
                                                {"thinking", std::move(said)},
                                                {"signature", read->carried}}));
            }
        }

        // Keeps a run that a state has just signed from being written again as text.
        if (interrupted && !is_thinking) thinking.clear();
        previous = &item;
    }
    if (rules.unsigned_thinking_as_text && interrupted && !thinking.empty()) thinking_as_text();

    std::vector<json> blocks;
    for (auto& part : parts) {
        switch (part.kind) {
            case Part::Kind::Text:
                // Tested on the joined text, so a piece that is just a line break still parts "a"
                // from "b" when they were recorded as one run.
                if (!core::text::is_blank(part.text)) blocks.push_back(text(part.text));
                break;
            case Part::Kind::Block:
                blocks.push_back(std::move(part.block));
                break;
            case Part::Kind::ToolUse:
                blocks.push_back(rules.tool_use(ids.call(part.id), part.name, part.text));
                break;
        }
    }
    return blocks;
}

}  // namespace provider_common::messages_answer
