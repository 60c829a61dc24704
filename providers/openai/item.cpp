/*
 * Reads one output item of an answer into an Item, with response_item choosing the reader by the
 * item's "type". The readers stop at the first required member that is missing and return a
 * response error through fail. reasoning_state goes the other way and writes the state text, which
 * push_response in input.cpp turns back into an input item.
 */
#include "providers/openai/item.hpp"

#include <fmt/format.h>

#include "providers/common/json_text.hpp"
#include "providers/openai/json_member.hpp"

namespace openai {

namespace {

std::unexpected<Error> fail(std::string message) {
    return std::unexpected(response_error(std::move(message)));
}

// The id and the encrypted content are required, but the summary is not: without an array the list
// stays empty, and an element without text is skipped.
Outcome<Item> reasoning(const nlohmann::json& item) {
    const std::string* id = string_at(item, {"id"});
    if (id == nullptr) return fail("OpenAI reasoning item has no ID");
    const std::string* encrypted = string_at(item, {"encrypted_content"});
    if (encrypted == nullptr) return fail("OpenAI reasoning item has no encrypted content");
    std::vector<std::string> summaries;
    if (const auto* summary = member(item, {"summary"}); summary && summary->is_array())
        for (const auto& element : *summary)
            if (const std::string* text = string_at(element, {"text"})) summaries.push_back(*text);
    // Built before the summaries are moved into the item.
    std::string state = reasoning_state(*encrypted, *id, summaries);
    return Item{Item::Reasoning{std::move(summaries), std::move(state)}};
}

Outcome<Item> function_call(const nlohmann::json& item) {
    const std::string* call_id = string_at(item, {"call_id"});
    if (call_id == nullptr) return fail("OpenAI function call has no call ID");
    const std::string* name = string_at(item, {"name"});
    if (name == nullptr) return fail("OpenAI function call has no name");
    const std::string* arguments = string_at(item, {"arguments"});
    if (arguments == nullptr) return fail("OpenAI function call has no arguments");
    // Parsing is only a check. The item keeps the received text, so spacing and member order stay
    // as they came.
    if (auto parsed = provider_common::json_text::parse(*arguments); !parsed)
        return fail(
            fmt::format("OpenAI function call has invalid arguments: {}", parsed.error().render()));
    return Item{Item::FunctionCall{*call_id, *name, *arguments}};
}

// A message without a role is accepted, and an empty content array gives a message without texts.
// One refusal marks the whole message: output text "A" and refusal "B" give the texts "A" and "B"
// with the refusal flag set.
Outcome<Item> message(const nlohmann::json& item) {
    if (const std::string* role = string_at(item, {"role"}); role && *role != "assistant")
        return fail("OpenAI returned a non-assistant message");
    const nlohmann::json* content = member(item, {"content"});
    if (content == nullptr || !content->is_array())
        return fail("OpenAI assistant message has no content");
    Item::Message read;
    for (const auto& part : *content) {
        const std::string* type = string_at(part, {"type"});
        if (type == nullptr) return fail("OpenAI message content has no type");
        if (*type == "refusal") {
            const std::string* text = string_at(part, {"refusal"});
            if (text == nullptr) return fail("OpenAI refusal has no text");
            read.texts.push_back(*text);
            read.refusal = true;
        } else if (*type == "output_text") {
            const std::string* text = string_at(part, {"text"});
            if (text == nullptr) return fail("OpenAI output text has no text");
            read.texts.push_back(*text);
        } else {
            return fail(fmt::format("unsupported OpenAI message content `{}`", *type));
        }
    }
    return Item{std::move(read)};
}

}  // namespace

std::string reasoning_state(const std::string& encrypted_content, const std::string& id,
                            const std::vector<std::string>& summaries) {
    // Each element needs its "type", since valid_reasoning_summary in input.cpp rejects a state
    // that has an element without it.
    auto summary = nlohmann::json::array();
    for (const auto& text : summaries)
        summary.push_back({{"text", text}, {"type", "summary_text"}});
    return provider_common::json_text::compact(
        {{"encrypted_content", encrypted_content}, {"id", id}, {"summary", summary}});
}

Outcome<Item> response_item(const nlohmann::json& item) {
    const std::string* type = string_at(item, {"type"});
    if (type == nullptr) return fail("OpenAI response item has no type");
    if (*type == "reasoning") return reasoning(item);
    if (*type == "function_call") return function_call(item);
    if (*type == "message") return message(item);
    // An unknown item type is no error, unlike an unknown content type inside a message, which
    // fails the whole item.
    return Item{Item::Other{}};
}

}  // namespace openai
