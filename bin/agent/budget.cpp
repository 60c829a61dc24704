#include "bin/agent/budget.hpp"

#include <string>
#include <vector>

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/utf8.hpp"
#include "core/saturating.hpp"

namespace korvel::agent::budget {

using core::session::Content;
using core::session::Event;
using core::session::ToolOutcome;

namespace {

std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

std::string shortened(std::string_view text, std::uint64_t left) {
    std::uint64_t head_allowance = left / 2;
    std::uint64_t tail_allowance = left - head_allowance;
    std::size_t head_end = utf8::floor_boundary(text, head_allowance);
    std::size_t tail_start =
        utf8::ceil_boundary(text, text.size() > tail_allowance ? text.size() - tail_allowance : 0);
    return fmt::format(
        "{}\n\n[{} characters of this result were left out, since it would not fit into the "
        "context window of the model; request a smaller part of it, such as fewer lines or the "
        "end of an output]\n\n{}",
        text.substr(0, head_end), tail_start - head_end, text.substr(tail_start));
}

}  // namespace

std::uint64_t limit(std::uint64_t window) {
    return window - window / 10;
}

std::uint64_t size(const ToolOutcome& outcome) {
    if (auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return failure->message.size();
    if (auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return not_run->reason.size();
    std::uint64_t total = 0;
    for (const auto& content : std::get<ToolOutcome::Output>(outcome.kind).contents) {
        if (auto* text = std::get_if<Content::Text>(&content.kind))
            total += text->text.size();
        else if (auto* json = std::get_if<Content::Json>(&content.kind))
            total += compact(json->value).size();
    }
    return total;
}

std::uint64_t estimate(const core::session::Session& session) {
    std::uint64_t text_bytes = 0;
    std::uint64_t reported = 0;
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    auto count = [&](const core::session::Usage& usage) {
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
    return core::saturating_add(text_bytes / 2, reported);
}

ToolOutcome cut(ToolOutcome outcome, std::uint64_t left) {
    if (size(outcome) <= left) return outcome;
    if (auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return ToolOutcome::Failure{shortened(failure->message, left)};
    if (auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return ToolOutcome::NotRun{shortened(not_run->reason, left)};
    std::string gathered;
    std::vector<Content> files;
    auto gather = [&](std::string_view piece) {
        if (!gathered.empty()) gathered += '\n';
        gathered += piece;
    };
    for (auto& content : std::get<ToolOutcome::Output>(outcome.kind).contents) {
        if (auto* text = std::get_if<Content::Text>(&content.kind))
            gather(text->text);
        else if (auto* json = std::get_if<Content::Json>(&content.kind))
            gather(compact(json->value));
        else
            files.push_back(std::move(content));
    }
    std::vector<Content> contents{Content::Text{shortened(gathered, left)}};
    for (auto& file : files)
        contents.push_back(std::move(file));
    return ToolOutcome::Output{std::move(contents)};
}

}  // namespace korvel::agent::budget
