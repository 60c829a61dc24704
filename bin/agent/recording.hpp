#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "bin/agent/observer.hpp"
#include "core/model_info.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "core/time.hpp"

// Building, recording, inspecting and saving sessions. A store failure never stops the caller:
// the events the store refuses wait in the session, in order, and are offered again with each
// new event (with a growing pause between refusals) and at the end of each turn; the caller is
// told when the store first refuses them and when it takes them at last.
namespace korvel::agent {

// The notice of a store that refuses the session's events: "The session is not saved: {}".
std::string not_saved(std::string_view reason);
// The notice of a store that took, at last, the events that waited for it.
std::string saved_again(std::size_t events);

// One effective event and its position in the session.
struct Entry {
    std::size_t position;
    const core::session::Event* event;
};

// The session's events without background-task events, with rollbacks applied.
std::vector<Entry> conversation(const core::session::Session& session);

// The text of the turn's final answer; empty after tool results, an error or a new prompt.
std::string final_response(const core::session::Session& session);

// Stores a draft session; on failure no half-saved session stays behind and the session stays a
// draft.
core::Result<void> save(core::session::Session& session);

core::session::Event prompt(std::string provider, core::provider::ModelInfo model,
                            std::optional<std::string> system, std::string text,
                            std::vector<core::session::File> attachments);

// Appends the event to the session and, when the session is saved, to the store after the
// events that wait for it. Returns the notice "The session is not saved: {}" when the store
// first refuses, and one that says so when it takes the waiting events at last.
std::optional<std::string> record_at(core::session::Session& session, core::Time time,
                                     core::session::Event event);
std::optional<std::string> record(core::session::Session& session, core::session::Event event);

// Offers the waiting events to the store at once, whatever the pause: at the end of a turn and
// before the process ends. The notice as `record_at` gives it.
std::optional<std::string> store_waiting(core::session::Session& session);
// The same, passing the notice to the observer, then telling it `recorded`.
void store_waiting(core::session::Session& session, Observer& observer);

// What a process that ends now must say when events of its saved session still wait.
std::optional<std::string> unsaved(const core::session::Session& session);

// Records, passes a notice to the observer, then tells it `recorded`.
void append_at(core::session::Session& session, Observer& observer, core::Time time,
               core::session::Event event);
void append(core::session::Session& session, Observer& observer, core::session::Event event);

// Appends the observer's pending events, each at its own time.
void flush(core::session::Session& session, Observer& observer);

// The provider name and model of the last prompt (rollbacks not applied).
std::optional<std::pair<std::string, core::provider::ModelInfo>> model(
    const core::session::Session& session);

// The title of the last title event (rollbacks not applied).
std::optional<std::string> session_title(const core::session::Session& session);

}  // namespace korvel::agent
