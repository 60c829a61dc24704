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

std::string plural(std::size_t count) {
    return count == 1 ? "event" : "events";
}

}  // namespace

std::string not_saved(std::string_view reason) {
    return fmt::format("The session is not saved: {}", reason);
}

std::string saved_again(std::size_t events) {
    return fmt::format("The session is saved again: the store took the {} {} that waited", events,
                       plural(events));
}

namespace {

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

// Keeps the position the store gave the session's event at `index`.
void keep_position(Session& session, std::size_t index, std::size_t position) {
    if (session.positions.size() <= index) session.positions.resize(index + 1);
    session.positions[index] = position;
}

// Stores the session's event at `index`.
core::store::StoreResult<void> store_event(core::store::Store& store, Session& session,
                                           std::size_t index) {
    const auto& [time, event] = session.events[index];
    const auto* rollback = std::get_if<Event::Rollback>(&event.kind);
    auto appended =
        rollback ? store.append_event(session.id, time,
                                      Event::Rollback{stored_position(session, rollback->to)})
                 : store.append_event(session.id, time, event);
    if (!appended) return std::unexpected(std::move(appended).error());
    keep_position(session, index, *appended);
    return {};
}

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds first_backoff{1000};
constexpr std::chrono::milliseconds longest_backoff{30000};

// Appends the waiting events in order, stopping at the first the store refuses.
core::store::StoreResult<void> append_waiting(Session& session) {
    auto store = shared_store();
    if (!store) return std::unexpected(std::move(store).error());
    auto& waiting = session.waiting;
    while (waiting.events > 0) {
        auto index = session.events.size() - waiting.events;
        if (auto appended = store_event(**store, session, index); !appended) return appended;
        --waiting.events;
    }
    return {};
}

// Offers the waiting events to the store; between refusals only once the back-off has passed,
// unless `now`. The notice when the store first refuses them, and when it takes them at last.
std::optional<std::string> offer(Session& session, bool now) {
    auto& waiting = session.waiting;
    if (session.id.empty() || waiting.events == 0) return std::nullopt;
    bool refused = waiting.backoff.count() > 0;
    if (refused && !now && Clock::now() < waiting.retry) return std::nullopt;
    auto held = waiting.events;
    auto appended = append_waiting(session);
    if (appended) {
        waiting = {};
        if (!refused) return std::nullopt;
        return saved_again(held);
    }
    waiting.reason = std::move(appended).error().message;
    waiting.backoff = refused ? std::min(waiting.backoff * 2, longest_backoff) : first_backoff;
    waiting.retry = Clock::now() + waiting.backoff;
    if (refused) return std::nullopt;
    return not_saved(waiting.reason);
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
    auto failed = [](const core::store::StoreError& error) {
        return core::fail(not_saved(error.message));
    };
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
    session.events.emplace_back(time, std::move(event));
    if (session.id.empty()) return std::nullopt;
    ++session.waiting.events;
    return offer(session, false);
}

std::optional<std::string> store_waiting(Session& session) {
    return offer(session, true);
}

void store_waiting(Session& session, Observer& observer) {
    if (session.id.empty() || session.waiting.events == 0) return;
    if (auto notice = store_waiting(session)) observer.notice(*notice);
    observer.recorded(session);
}

std::optional<std::string> unsaved(const Session& session) {
    const auto& waiting = session.waiting;
    if (session.id.empty() || waiting.events == 0) return std::nullopt;
    return fmt::format("{} {} of session `{}` could not be saved: {}", waiting.events,
                       plural(waiting.events), session.id, waiting.reason);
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
