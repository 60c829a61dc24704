#include "bin/agent/recording.hpp"

#include <algorithm>
#include <chrono>

#include <fmt/format.h>

#include "bin/agent/store.hpp"

namespace korvel::agent {

using core::session::Event;
using core::session::ModelResponse;
using core::session::Session;

namespace {

std::string not_saved(const core::store::StoreError& error) {
    return fmt::format("The session is not saved: {}", error.message);
}

// The store's position of the session's event at `to`, from the positions kept with its events.
// The store numbers a session's events itself: another program may have stored events between
// them, and a damaged one may have been left out, so a rollback to this process's own count would
// reach back into events that must stay. An event not stored gives the place after the last one
// stored before it.
std::size_t stored_position(const Session& session, std::size_t to) {
    const auto& positions = session.positions;
    if (to < positions.size() && positions[to]) return *positions[to];
    for (auto held = std::min(to, positions.size()); held > 0; --held)
        if (positions[held - 1]) return *positions[held - 1] + 1;
    // Nothing stored before it: a store that numbered nothing counts as this process does.
    return to;
}

// Keeps the position the store gave the event that `session.events` is about to hold.
void keep_position(Session& session, std::size_t position) {
    session.positions.resize(session.events.size());
    session.positions.push_back(position);
}

core::store::StoreResult<void> store_event(core::store::Store& store, Session& session,
                                           core::Time time, const Event& event) {
    const auto* rollback = std::get_if<Event::Rollback>(&event.kind);
    auto appended =
        rollback ? store.append_event(session.id, time,
                                      Event::Rollback{stored_position(session, rollback->to)})
                 : store.append_event(session.id, time, event);
    if (!appended) return std::unexpected(std::move(appended).error());
    keep_position(session, *appended);
    return {};
}

}  // namespace

std::vector<Entry> conversation(const Session& session) {
    std::vector<Entry> entries;
    for (std::size_t position = 0; position < session.events.size(); ++position) {
        const Event& event = session.events[position].second;
        if (std::holds_alternative<Event::Task>(event.kind)) continue;
        if (auto* rollback = std::get_if<Event::Rollback>(&event.kind)) {
            std::erase_if(entries, [&](const Entry& e) { return e.position >= rollback->to; });
            continue;
        }
        entries.push_back({position, &event});
    }
    return entries;
}

std::string final_response(const Session& session) {
    std::string running;
    std::string result;
    for (const auto& entry : conversation(session)) {
        const auto& kind = entry.event->kind;
        if (std::holds_alternative<Event::Invocation>(kind)) {
            running.clear();
        } else if (auto* response = std::get_if<Event::Response>(&kind)) {
            if (auto* text = std::get_if<ModelResponse::Text>(&response->response.kind))
                running += text->text;
        } else if (auto* completion = std::get_if<Event::Completion>(&kind)) {
            if (!completion->error) result = std::exchange(running, {});
        } else if (std::holds_alternative<Event::Prompt>(kind) ||
                   std::holds_alternative<Event::ToolResult>(kind) ||
                   std::holds_alternative<Event::Compaction>(kind)) {
            result.clear();
        }
    }
    return result;
}

core::Result<void> save(Session& session) {
    auto failed = [](const core::store::StoreError& error) { return core::fail(not_saved(error)); };
    auto store = shared_store();
    if (!store) return failed(store.error());
    auto created = (*store)->create_session();
    if (!created) return failed(created.error());
    std::vector<std::optional<std::size_t>> positions;
    for (const auto& [time, event] : session.events) {
        auto appended = (*store)->append_event(created->id, time, event);
        if (!appended) {
            // Leave no half-saved session behind; its removal failing changes nothing for us.
            (void)(*store)->remove_session(created->id);
            return failed(appended.error());
        }
        positions.push_back(*appended);
    }
    session.positions = std::move(positions);
    session.id = created->id;
    session.created = created->created;
    return {};
}

Event prompt(std::string provider, core::provider::ModelInfo model,
             std::optional<std::string> system, std::string text,
             std::vector<core::session::File> attachments) {
    return Event::Prompt{std::move(provider), std::move(model), std::move(system), std::move(text),
                         std::move(attachments)};
}

std::optional<std::string> record_at(Session& session, core::Time time, Event event) {
    std::optional<std::string> notice;
    if (!session.id.empty()) {
        auto store = shared_store();
        if (!store) {
            notice = not_saved(store.error());
        } else if (auto appended = store_event(**store, session, time, event); !appended) {
            notice = not_saved(appended.error());
        }
    }
    session.events.emplace_back(time, std::move(event));
    if (notice) session.id.clear();
    return notice;
}

std::optional<std::string> record(Session& session, Event event) {
    return record_at(session, std::chrono::system_clock::now(), std::move(event));
}

void append_at(Session& session, Observer& observer, core::Time time, Event event) {
    if (auto notice = record_at(session, time, std::move(event))) observer.notice(*notice);
    observer.recorded(session);
}

void append(Session& session, Observer& observer, Event event) {
    append_at(session, observer, std::chrono::system_clock::now(), std::move(event));
}

void flush(Session& session, Observer& observer) {
    for (auto& [time, event] : observer.pending())
        append_at(session, observer, time, std::move(event));
}

std::optional<std::pair<std::string, core::provider::ModelInfo>> model(const Session& session) {
    for (auto it = session.events.rbegin(); it != session.events.rend(); ++it)
        if (auto* prompt = std::get_if<Event::Prompt>(&it->second.kind))
            return std::pair{prompt->provider, prompt->model};
    return std::nullopt;
}

std::optional<std::string> session_title(const Session& session) {
    for (auto it = session.events.rbegin(); it != session.events.rend(); ++it)
        if (auto* title = std::get_if<Event::Title>(&it->second.kind)) return title->title;
    return std::nullopt;
}

}  // namespace korvel::agent
