/*
 * Reduces a tool outcome to a short mark, or to none. A failure or a call that did not run gives
 * the first line of its text; an output is searched for JSON contents whose boolean flags tell of
 * trouble.
 */
#include "bin/agent/outcome.hpp"

namespace korvel::agent::outcome {

using core::session::ToolOutcome;

namespace {

std::string first_line(std::string_view text) {
    auto line = text.substr(0, text.find('\n'));
    // Drops the rest of a CRLF line end: "denied\r\nmore" gives "denied".
    if (line.ends_with('\r')) line.remove_suffix(1);
    return std::string(line);
}

// The mark that one JSON result gives, if any.
std::optional<std::string> json_mark(const nlohmann::json& value) {
    if (!value.is_object() || value.contains("exitStatus")) return std::nullopt;
    auto is = [&](const char* key, bool wanted) {
        auto found = value.find(key);
        return found != value.end() && found->is_boolean() && found->get<bool>() == wanted;
    };
    // The order decides when several flags are set: `timedOut` true with `success` false reads
    // "Timed out".
    if (is("timedOut", true)) return "Timed out";
    if (is("interrupted", true)) return "Interrupted";
    if (is("success", false)) return "Failed";
    return std::nullopt;
}

}  // namespace

std::optional<std::string> failure_mark(const ToolOutcome& outcome) {
    if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome.kind))
        return first_line(failure->message);
    if (const auto* not_run = std::get_if<ToolOutcome::NotRun>(&outcome.kind))
        return first_line(not_run->reason);
    // The first content with a mark wins; contents that are not JSON are passed over.
    for (const auto& content : std::get<ToolOutcome::Output>(outcome.kind).contents) {
        if (const auto* json = std::get_if<core::session::Content::Json>(&content.kind)) {
            if (auto mark = json_mark(json->value)) return mark;
        }
    }
    return std::nullopt;
}

}  // namespace korvel::agent::outcome
