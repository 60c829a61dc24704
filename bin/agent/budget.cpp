/*
 * Estimates how full the context window is from the recorded conversation. Usage that reports
 * input replaces the bytes counted before it, and later prompts and tool outcomes are added at
 * half a token per byte.
 */
#include "bin/agent/budget.hpp"

#include "bin/agent/recording.hpp"
#include "core/saturating.hpp"

namespace korvel::agent::budget {

using core::session::Event;

std::uint64_t limit(std::uint64_t window) {
    // Integer division: 200000 gives 180000, while a window under 10 is returned whole.
    return window - window / 10;
}

std::uint64_t estimate(const core::session::Session& session) {
    std::uint64_t text_bytes = 0;
    std::uint64_t reported = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    auto count = [&](const core::session::Usage& usage) {
        // Usage adds up within one invocation, since a response and its completion may both carry
        // some; the next invocation starts again from zero.
        input = core::saturating_sum(input, usage.input, usage.cache_read, usage.cache_write);
        output = core::saturating_add(output, usage.output);
        if (input != 0) {
            reported = core::saturating_add(input, output);
            text_bytes = 0;
        }
    };
    for (const auto& entry : conversation(session)) {
        const auto& kind = entry.event->kind;
        if (auto* prompt = std::get_if<Event::Prompt>(&kind)) {
            text_bytes = core::saturating_add(text_bytes, prompt->text.size());
        } else if (auto* result = std::get_if<Event::ToolResult>(&kind)) {
            text_bytes = core::saturating_add(text_bytes, size(result->outcome));
        } else if (auto* compaction = std::get_if<Event::Compaction>(&kind)) {
            // The summary stands in for what came before, so earlier counts are dropped.
            text_bytes = compaction->summary.size();
            reported = 0;
        } else if (std::holds_alternative<Event::Invocation>(kind)) {
            input = 0;
            output = 0;
        } else if (auto* response = std::get_if<Event::Response>(&kind)) {
            count(response->usage);
        } else if (auto* completion = std::get_if<Event::Completion>(&kind)) {
            count(completion->usage);
        }
    }
    // For example, 1200 reported tokens and then a 600-byte outcome give 1500.
    return core::saturating_add(text_bytes / 2, reported);
}

}  // namespace korvel::agent::budget
