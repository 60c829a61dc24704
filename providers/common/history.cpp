/*
 * Turns the recorded events of a session into the entries to replay. `view` first applies
 * rollbacks, then drops what precedes the last compaction, then has `answered` supply outcomes for
 * calls left without one, and last shortens the result if a size is given. `interrupted::Response`
 * works on the events of a single broken-off answer: calls that are complete stay calls, and the
 * others become plain text.
 */
#include "providers/common/history.hpp"

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include <map>
#include <optional>
#include <variant>

#include "core/json/any.hpp"
#include "providers/common/fit.hpp"

namespace provider_common::history {

namespace {

using core::session::Event;
using core::session::ModelResponse;

// A JSON string literal: quotation marks, with RFC 8259 escapes and every other byte as it is.
std::string json_string(std::string_view text) {
    std::string out = "\"";
    for (char c : text) {
        switch (c) {
            case '"':
                out += "\\\"";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '\b':
                out += "\\b";
                break;
            case '\f':
                out += "\\f";
                break;
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            default:
                if (static_cast<unsigned char>(c) < 0x20) {
                    out += fmt::format("\\u{:04x}", static_cast<unsigned>(c));
                } else {
                    out += c;
                }
        }
    }
    return out + "\"";
}

const ModelResponse* response_of(const Event& event) {
    const auto* response = std::get_if<Event::Response>(&event.kind);
    return response != nullptr ? &response->response : nullptr;
}

Event text_event(std::string text) {
    return Event::Response{ModelResponse::Text{std::move(text)}, {}};
}

// False for arrays and scalars as well as for text that does not parse, such as arguments cut off
// midway.
bool is_json_object(const std::string& text) {
    auto parsed = core::json::read_text(core::json::any, text);
    return parsed && parsed->is_object();
}

// The tool call ids of a finished answer's events, in order; `distinct` when every call has an
// id that no other call shares.
struct Calls {
    std::vector<std::string> ids;
    bool distinct = true;
};

Calls calls_of(std::span<const Entry> answer) {
    Calls calls;
    // The views point into the events' own ids, which outlive this set.
    std::set<std::string_view> seen;
    for (const Entry& entry : answer) {
        const ModelResponse* item = response_of(entry.event);
        const auto* call =
            item != nullptr ? std::get_if<ModelResponse::ToolCall>(&item->kind) : nullptr;
        if (call == nullptr) continue;
        // Empty and repeated ids still go into the list below, so the caller can recognise the
        // results that belong to them.
        if (call->id.empty() || !seen.insert(call->id).second) calls.distinct = false;
        calls.ids.push_back(call->id);
    }
    return calls;
}

// Wraps an event that the session does not hold. The entry's reference points to the shared heap
// object, so it stays valid when the entry is copied or moved.
Entry made(std::size_t position, Event event) {
    auto owned = std::make_shared<const Event>(std::move(event));
    return {position, std::cref(*owned), owned};
}

// Answers every replayed call; see `view`.
std::vector<Entry> answered(const std::vector<Entry>& entries, std::size_t end) {
    std::vector<Entry> out;
    std::optional<std::size_t> answer;  // where the answer being recorded starts in `out`
    std::vector<std::string> open;      // calls of the last finished answer
    std::set<std::string> results;      // of those calls, the ones a result answered
    std::set<std::string> closed;       // calls answered here
    std::set<std::string> unanswered;   // calls of the last answer, which replays as interrupted
    // Gives each open call without a result a "not run" outcome. It must run before the current
    // entry is appended, so that the outcomes stand ahead of the prompt, compaction or invocation
    // that ended the wait.
    auto close = [&](std::size_t position) {
        for (std::string& id : open) {
            if (results.contains(id)) continue;
            // Copied before the id is moved into the new event below.
            closed.insert(id);
            out.push_back(
                made(position, Event::ToolResult{std::move(id), core::session::ToolOutcome::NotRun{
                                                                    std::string(ended_reason)}}));
        }
        open.clear();
        results.clear();
    };
    for (const Entry& entry : entries) {
        const Event& event = entry.event;
        if (std::holds_alternative<Event::Prompt>(event.kind) ||
            std::holds_alternative<Event::Compaction>(event.kind)) {
            close(entry.position);
            answer.reset();
        } else if (std::holds_alternative<Event::Invocation>(event.kind)) {
            close(entry.position);
            // Cleared here and not at a prompt, so a late result arriving after a prompt is still
            // dropped.
            unanswered.clear();
            // The invocation itself is appended at the end of the loop body, so the answer starts
            // one further: with 4 entries in `out`, it lands at index 4 and the answer starts at
            // 5.
            answer = out.size() + 1;
        } else if (std::holds_alternative<Event::Interrupt>(event.kind)) {
            answer.reset();
        } else if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
            // Calls of a failed answer are not opened, so no outcomes are made up for them.
            if (answer && !completion->error) {
                Calls calls = calls_of(std::span(out).subspan(*answer));
                if (!calls.distinct) {
                    // With missing or shared ids, results cannot be matched to calls. The
                    // interrupt goes in ahead of the completion, and results for these ids are
                    // skipped further down.
                    out.push_back(made(entry.position, Event::Interrupt{}));
                    unanswered = {calls.ids.begin(), calls.ids.end()};
                } else {
                    open = std::move(calls.ids);
                    results.clear();
                    // A new answer may use an id again, and its result must not be dropped because
                    // of an earlier call.
                    closed.clear();
                }
            }
            answer.reset();
        } else if (const auto* result = std::get_if<Event::ToolResult>(&event.kind)) {
            // A call already closed as not run must not get a second outcome from a result
            // recorded later.
            if (closed.contains(result->id) || unanswered.contains(result->id)) continue;
            if (!open.empty()) results.insert(result->id);
        }
        out.push_back(entry);
    }
    // Calls still open after the last entry are closed too, at a position one past the last
    // recorded event.
    close(end);
    return out;
}

// One tool call of the interrupted answer, with all its argument pieces joined.
struct Call {
    std::string id;
    std::string name;
    std::string arguments;
};

}  // namespace

// Entries taken from the session only refer to its events, so the session must outlive them
// unchanged.
std::vector<Entry> view(const core::session::Session& session, std::optional<std::uint64_t> room) {
    std::vector<Entry> kept;
    for (std::size_t position = 0; position < session.events.size(); ++position) {
        const Event& event = session.events[position].second;
        if (const auto* rollback = std::get_if<Event::Rollback>(&event.kind)) {
            // Positions ascend in `kept`, so trimming the back is enough. With events 0 to 4, a
            // rollback at 5 to position 3 and one more event at 6, the positions 0, 1, 2 and 6
            // remain.
            while (!kept.empty() && kept.back().position >= rollback->to)
                kept.pop_back();
        } else {
            kept.push_back({position, std::cref(event)});
        }
    }
    // Searched after all rollbacks are applied, so a compaction that was rolled back hides
    // nothing. The compaction found stays as the first entry.
    for (std::size_t i = kept.size(); i-- > 0;) {
        if (std::holds_alternative<Event::Compaction>(kept[i].event.get().kind)) {
            kept.erase(kept.begin(), kept.begin() + static_cast<std::ptrdiff_t>(i));
            break;
        }
    }
    // Runs on the trimmed list: a finished call whose result was rolled back gets a "not run"
    // outcome. Fitting comes afterwards and so sees these added entries too.
    auto entries = answered(kept, session.events.size());
    if (room) return fit(std::move(entries), *room);
    return entries;
}

std::string summary(std::string_view summary) {
    return fmt::format(
        "This conversation was compacted. A summary of the conversation so far:\n\n{}", summary);
}

namespace interrupted {

// Name and id are quoted and escaped, but the arguments are inserted as recorded, since they may
// be incomplete JSON.
std::string tool(std::string_view id, std::string_view name, std::string_view arguments) {
    return fmt::format(
        "\n[Interrupted tool call; not run]\nName: {}\nID: {}\nArguments: {}\n[End of "
        "interrupted tool call]\n",
        json_string(name), json_string(id), arguments);
}

std::string thinking(std::string_view text) {
    return fmt::format("\n[Thinking from interrupted response]\n{}\n[End of recorded thinking]\n",
                       text);
}

// Works in two passes, because whether a call can be replayed depends on argument pieces and
// repeated ids that may come after it.
Response::Response(std::span<const std::reference_wrapper<const Event>> recorded) {
    // Gather the calls; a later call with the same id takes over its argument pieces.
    std::vector<Call> records;
    std::map<std::string, std::size_t> current;  // id -> index of its current call
    std::set<std::size_t> stray;                 // positions of pieces without a call
    for (std::size_t position = 0; position < recorded.size(); ++position) {
        const ModelResponse* item = response_of(recorded[position].get());
        if (item == nullptr) continue;
        if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item->kind)) {
            // For call a, piece x, call a, piece y, the first record holds x and the second y.
            current[call->id] = records.size();
            records.push_back({call->id, call->name, ""});
        } else if (const auto* piece = std::get_if<ModelResponse::ToolArguments>(&item->kind)) {
            if (auto it = current.find(piece->id); it != current.end()) {
                records[it->second].arguments += piece->arguments;
            } else {
                stray.insert(position);
            }
        }
    }

    std::map<std::string, std::size_t> calls_per_id;
    for (const Call& call : records)
        ++calls_per_id[call.id];

    // Both passes meet the calls in the same order, one record each, so this counter pairs every
    // call with its record.
    std::size_t next_call = 0;
    for (std::size_t position = 0; position < recorded.size(); ++position) {
        const ModelResponse* item = response_of(recorded[position].get());
        if (item == nullptr) continue;
        if (const auto* call = std::get_if<ModelResponse::ToolCall>(&item->kind)) {
            // Ids are noted even for calls that turn into text, while `calls` lists just those
            // replayed as calls.
            ids.insert(call->id);
            const Call& record = records[next_call++];
            // An id used twice disqualifies all of its calls, not only the later ones.
            bool replayable = !record.id.empty() && !record.name.empty() &&
                              calls_per_id[record.id] == 1 && is_json_object(record.arguments);
            if (replayable) {
                events.push_back(
                    Event::Response{ModelResponse::ToolCall{record.id, record.name}, {}});
                events.push_back(
                    Event::Response{ModelResponse::ToolArguments{record.id, record.arguments}, {}});
                calls.emplace_back(record.id, record.name);
            } else {
                events.push_back(text_event(tool(record.id, record.name, record.arguments)));
            }
        } else if (const auto* piece = std::get_if<ModelResponse::ToolArguments>(&item->kind)) {
            ids.insert(piece->id);
            // Other pieces were already joined and emitted at their call's place, so they add
            // nothing here.
            if (stray.contains(position))
                events.push_back(text_event(tool(piece->id, "", piece->arguments)));
        } else {
            events.push_back(Event::Response{*item, {}});
        }
    }

    // Stays true when there are no events, so neither an empty answer nor one with nothing but
    // provider state gets the closing note. The dereference relies on every event added above
    // being a response.
    bool only_state = true;
    for (const Event& event : events)
        only_state = only_state &&
                     std::holds_alternative<ModelResponse::ProviderState>(response_of(event)->kind);
    if (!only_state) events.push_back(text_event("\n[Response interrupted by the user.]"));
}

}  // namespace interrupted

}  // namespace provider_common::history
