#include "extensions/status/src/phase.hpp"

namespace status::phase {

Phase next(Phase phase, const core::session::Event& event) {
    using core::session::Event;
    const auto& kind = event.kind;
    if (std::holds_alternative<Event::Prompt>(kind) ||
        std::holds_alternative<Event::Invocation>(kind))
        return Phase::Waiting;
    if (phase == Phase::Idle) return phase;
    if (std::holds_alternative<Event::Interrupt>(kind)) return Phase::Idle;
    if (const auto* response = std::get_if<Event::Response>(&kind)) {
        using core::session::ModelResponse;
        if (std::holds_alternative<ModelResponse::ToolCall>(response->response.kind))
            return Phase::Tools;
        return phase;
    }
    if (const auto* completion = std::get_if<Event::Completion>(&kind))
        return phase == Phase::Tools && !completion->error ? Phase::Tools : Phase::Idle;
    return phase;
}

}  // namespace status::phase
