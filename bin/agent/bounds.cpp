/*
 * Adds up the bytes of an answer's streamed items and reports a failure for the item that would
 * pass the limit. Other events cost nothing.
 */
#include "bin/agent/bounds.hpp"

#include <fmt/format.h>

#include "core/answer_limit.hpp"

namespace korvel::agent::bounds {

namespace {

using core::provider::answer_limit;
using core::session::Event;
using core::session::ModelResponse;

// The bytes the item adds to the answer, as it is stored and sent again.
std::size_t size(const ModelResponse& item) {
    const auto& kind = item.kind;
    if (const auto* text = std::get_if<ModelResponse::Text>(&kind)) return text->text.size();
    if (const auto* thinking = std::get_if<ModelResponse::Thinking>(&kind))
        return thinking->text.size();
    if (const auto* state = std::get_if<ModelResponse::ProviderState>(&kind))
        return state->provider.size() + state->state.size() +
               (state->display ? state->display->size() : 0);
    if (const auto* call = std::get_if<ModelResponse::ToolCall>(&kind))
        return call->id.size() + call->name.size();
    // The last alternative is taken unchecked: `std::get` throws if the variant ever gains another
    // kind that has no branch above.
    const auto& arguments = std::get<ModelResponse::ToolArguments>(kind);
    return arguments.id.size() + arguments.arguments.size();
}

}  // namespace

std::optional<std::string> Answer::exceeded(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    if (response == nullptr) return std::nullopt;
    std::size_t added = size(response->response);
    // Subtracting avoids an overflowing sum, and `held_` never passes the limit, so it cannot
    // wrap. With 60 of 64 MiB held, a 5 MiB item fails and `held_` stays at 60.
    if (added > answer_limit - held_)
        return fmt::format("the answer exceeds the limit of {} MiB", answer_limit >> 20);
    held_ += added;
    return std::nullopt;
}

}  // namespace korvel::agent::bounds
