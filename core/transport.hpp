#pragma once

#include <cstddef>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/client.hpp"
#include "core/session.hpp"
#include "core/settings.hpp"
#include "core/store.hpp"
#include "core/time.hpp"
#include "core/timed_iterator.hpp"
#include "core/variant.hpp"

namespace core::transport {

namespace input {

struct Input {
    struct Prompt {
        std::string text;
        std::vector<session::File> attachments;
        std::optional<std::string> system;
    };
    struct Command {
        std::string name;  // a slash command's name
        nlohmann::json arguments;
    };
    using Kind = std::variant<Prompt, Command>;
    Kind kind;

    template <KindOf<Input, Kind> T>
    Input(T&& kind) : kind(std::forward<T>(kind)) {}
};

struct SendInput {
    std::string session;
    Input input;
};

}  // namespace input

namespace session {

struct CreateSession {
    std::string prompt;
    std::vector<core::session::File> attachments;
    std::optional<std::string> system;
    std::optional<store::settings::SelectedModel> model;
    std::optional<std::filesystem::path> workspace;
    std::optional<std::string> mode;
};

struct UpdateSession {
    std::string id;
    std::optional<std::string> mode;
    std::optional<store::settings::SelectedModel> model;
    std::optional<std::filesystem::path> workspace;  // an absolute path of an existing directory
    std::optional<std::string> title;
    // Absent: unchanged; an empty inner value clears the variant.
    std::optional<std::optional<std::string>> variant;
};

}  // namespace session

namespace watch {

struct Update {
    struct Event {
        std::size_t index;
        Time time;
        std::shared_ptr<const core::session::Event> event;  // shared by all watchers
    };
    struct State {
        client::State state;
    };
    struct Removed {};  // nothing follows
    using Kind = std::variant<Event, State, Removed>;
    Kind kind;

    template <KindOf<Update, Kind> T>
    Update(T&& kind) : kind(std::forward<T>(kind)) {}
};

}  // namespace watch

struct TransportError {
    // Unavailable: the server is short of descriptors, threads or memory for it now; the
    // client may try again shortly.
    enum class Kind { NotFound, Invalid, Conflict, Internal, Unreachable, Unavailable };
    Kind kind;
    std::string message;

    // The code and HTTP status under which the server reports the kind.
    static const char* code(Kind kind);
    static int status(Kind kind);
};

template <class T>
using TransportResult = std::expected<T, TransportError>;

// What a front end for custom clients needs to list, create, watch and drive sessions.
class Transport {
  public:
    virtual ~Transport() = default;

    virtual TransportResult<store::Page<store::SessionInfo>> list_sessions(
        const store::SessionQuery& query) = 0;
    virtual TransportResult<store::SessionInfo> create_session(
        const session::CreateSession& request) = 0;
    virtual TransportResult<std::pair<core::session::Session, client::State>> get_session(
        const std::string& id) = 0;
    virtual TransportResult<void> update_session(const session::UpdateSession& request) = 0;
    virtual TransportResult<void> remove_session(const std::string& id) = 0;
    // The iterator may be moved to another thread; it can be waited on until a deadline, so that
    // its reader can write something else while the session is silent.
    virtual TransportResult<std::unique_ptr<TimedIterator<watch::Update>>> watch_session(
        const std::string& id, std::size_t from) = 0;
    // True when the input was queued behind the running turn, false when it started at once.
    virtual TransportResult<bool> send_input(const input::SendInput& request) = 0;
};

}  // namespace core::transport
