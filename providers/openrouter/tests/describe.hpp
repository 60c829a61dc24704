/*
 * A set of describe() overloads writes stop reasons, usage, provider errors and session events as
 * single-line texts. The overload for events builds on the others, and the one for lists applies
 * it to each event in order. Tests compare these texts literally, so a change of wording or
 * spacing here changes what they have to expect.
 */
#pragma once

// Events and errors as short texts, so that tests compare whole sequences at once.

#include <string>
#include <type_traits>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/session.hpp"

namespace fake {

inline std::string describe(const core::session::StopReason& reason) {
    using K = core::session::StopReason::Kind;
    // There is no default case, so that a compiler can warn when a new kind is not handled.
    switch (reason.kind) {
        case K::EndTurn:
            return "end_turn";
        case K::ToolUse:
            return "tool_use";
        case K::StopSequence:
            return "stop_sequence";
        case K::MaxTokens:
            return "max_tokens";
        case K::Refusal:
            return "refusal";
        case K::ContentFilter:
            return "content_filter";
        case K::Pause:
            return "pause";
        case K::Other:
            return "other(" + reason.other + ")";
    }
    // Reached only if the value is none of the enumerators above.
    return "?";
}

inline std::string describe(const core::session::Usage& usage) {
    // Usage equal to a default-constructed one gives no text, so events without counts stay short.
    // Otherwise the text starts with a space, and callers can append it directly.
    if (usage == core::session::Usage{}) return "";
    std::string text = fmt::format(" [in {} out {} cr {} cw {} rs {}", usage.input, usage.output,
                                   usage.cache_read, usage.cache_write, usage.reasoning);
    if (usage.cost) text += fmt::format(" cost {}", *usage.cost);
    return text + "]";
}

// "retryable(3s) api 429 …", "response …": the kind, any wait, and the message.
inline std::string describe(const core::provider::ModelProviderError& error) {
    using E = core::provider::ModelProviderError;
    std::string prefix;
    const E* inner = &error;
    // A retryable error wraps another one. The prefix comes from the wrapper, while kind and
    // status come from the inner error, as in "retryable api 503 …".
    if (const auto* retry = std::get_if<E::Retryable>(&error.kind)) {
        prefix =
            retry->after ? fmt::format("retryable({}ms) ", retry->after->millis()) : "retryable ";
        // Points into the caller's error, which outlives this function, so nothing is copied.
        inner = &*retry->error;
    }
    // Indexed by the position of the active alternative, so the names must stay in the order of
    // the variant's types. Inserting an alternative without a name here would shift the labels
    // after it.
    static const char* names[] = {"config", "request", "transport", "api", "response", "retryable"};
    std::string kind = names[inner->kind.index()];
    if (const auto* api = std::get_if<E::Api>(&inner->kind))
        kind += fmt::format(" {}", api->status);
    // The message is taken from the outer error, so for a retryable one its own message() decides
    // the text.
    return prefix + kind + " " + error.message();
}

inline std::string describe(const core::session::Event& event) {
    using core::session::Event;
    using core::session::ModelResponse;
    if (const auto* invocation = std::get_if<Event::Invocation>(&event.kind))
        return fmt::format("invocation {}/{}:{}", invocation->provider, invocation->model,
                           invocation->variant);
    if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        // The branches are chosen at compile time by the response's type. There is no fallback, so
        // each alternative needs a branch of its own.
        std::string item = std::visit(
            [](const auto& r) -> std::string {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, ModelResponse::Text>) return "text " + r.text;
                if constexpr (std::is_same_v<T, ModelResponse::Thinking>)
                    return "thinking " + r.text;
                if constexpr (std::is_same_v<T, ModelResponse::ProviderState>)
                    return fmt::format("state {} {}", r.provider, r.state);
                if constexpr (std::is_same_v<T, ModelResponse::ToolCall>)
                    return fmt::format("call {} {}", r.id, r.name);
                if constexpr (std::is_same_v<T, ModelResponse::ToolArguments>)
                    return fmt::format("arguments {} {}", r.id, r.arguments);
            },
            response->response.kind);
        // Usage belongs to the event, not to the single response, and so is added after whatever
        // text was chosen.
        return item + describe(response->usage);
    }
    if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
        const auto& info = completion->info;
        std::string text = "completion";
        // Absent fields are left out entirely, so a bare "completion" means no stop reason, model,
        // id, error or usage.
        if (info.stop_reason) text += " stop=" + describe(*info.stop_reason);
        if (info.model) text += " model=" + *info.model;
        if (info.request_id) text += " id=" + *info.request_id;
        if (completion->error) text += " error=" + describe(*completion->error);
        return text + describe(completion->usage);
    }
    return "other event";
}

inline std::vector<std::string> describe(const std::vector<core::session::Event>& events) {
    std::vector<std::string> texts;
    for (const auto& event : events)
        texts.push_back(describe(event));
    return texts;
}

}  // namespace fake
