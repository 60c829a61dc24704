#include "bin/agent/bounds.hpp"

#include <fmt/format.h>

#include "core/answer_limit.hpp"

namespace korvel::agent::bounds {

namespace {

using core::provider::answer_limit;
using core::session::Event;
using core::session::ModelResponse;

// Whether `size` more would take `held` past the limit; otherwise it is counted.
bool passes(std::size_t& held, std::size_t size) {
    if (size > answer_limit - held) return true;
    held += size;
    return false;
}

std::string failure(std::string_view what, std::string_view verb) {
    return fmt::format("{} {} the limit of {} MiB", what, verb, answer_limit >> 20);
}

}  // namespace

std::optional<std::string> Answer::exceeded(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    if (response == nullptr) return std::nullopt;
    const auto& item = response->response.kind;
    if (const auto* text = std::get_if<ModelResponse::Text>(&item)) {
        if (passes(text_, text->text.size())) return failure("the answer's text", "exceeds");
    } else if (const auto* thinking = std::get_if<ModelResponse::Thinking>(&item)) {
        if (passes(thinking_, thinking->text.size()))
            return failure("the answer's thinking", "exceeds");
    } else if (const auto* arguments = std::get_if<ModelResponse::ToolArguments>(&item)) {
        if (passes(arguments_[arguments->id], arguments->arguments.size()))
            return failure("the arguments of a tool call", "exceed");
    }
    return std::nullopt;
}

}  // namespace korvel::agent::bounds
