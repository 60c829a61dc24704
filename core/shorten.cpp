/*
 * Shortens tool results to a byte allowance by keeping the beginning and end of their text and
 * putting a notice between. `cut` first measures with `size` and returns a fitting outcome
 * unchanged; otherwise it passes the text to `text`, which does the cutting. The notice comes on
 * top of the allowance.
 */
#include "core/shorten.hpp"

#include <vector>

#include <fmt/format.h>

namespace core::shorten {

using session::Content;
using session::ToolOutcome;

namespace {

bool is_continuation(char byte) {
    return (static_cast<unsigned char>(byte) & 0xC0) == 0x80;
}

// Moves back to the start of the character that `at` falls in, as `ceil_boundary` moves forward
// past it; neither half then holds part of a character, or exceeds its share.
std::size_t floor_boundary(std::string_view text, std::size_t at) {
    if (at >= text.size()) return text.size();
    while (at > 0 && is_continuation(text[at]))
        --at;
    return at;
}

std::size_t ceil_boundary(std::string_view text, std::size_t at) {
    while (at < text.size() && is_continuation(text[at]))
        ++at;
    return at;
}

// The replace handler matters: by default `dump` throws on a string that is not UTF-8.
std::string compact(const nlohmann::json& value) {
    return value.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::string text(std::string_view text, std::uint64_t left) {
    if (text.size() <= left) return std::string(text);
    // With 10 ASCII bytes and `left` 5, the head gets 2 and the tail 3: bytes 0-1 and 7-9 stay,
    // and 5 are reported left out.
    std::uint64_t head_allowance = left / 2;
    std::uint64_t tail_allowance = left - head_allowance;
    std::size_t head_end = floor_boundary(text, head_allowance);
    std::size_t tail_start =
        ceil_boundary(text, text.size() > tail_allowance ? text.size() - tail_allowance : 0);
    return fmt::format(
        "{}\n\n[{} characters of this result were left out, since it would not fit into the "
        "context window of the model; request a smaller part of it, such as fewer lines or the "
        "end of an output]\n\n{}",
        text.substr(0, head_end), tail_start - head_end, text.substr(tail_start));
}

// Files count as nothing here, and `cut` keeps them whole.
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

ToolOutcome cut(ToolOutcome outcome, std::uint64_t left) {
    if (size(outcome) <= left) return outcome;
    if (auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return ToolOutcome::Failure{text(failure->message, left)};
    if (auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return ToolOutcome::NotRun{text(not_run->reason, left)};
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
    // All text and JSON become one piece, placed before the files. The newlines between pieces
    // only add to the size measured above, so `text` does shorten it.
    std::vector<Content> contents{Content::Text{text(gathered, left)}};
    for (auto& file : files)
        contents.push_back(std::move(file));
    return ToolOutcome::Output{std::move(contents)};
}

}  // namespace core::shorten
