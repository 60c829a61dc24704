#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/box.hpp"
#include "core/model_info.hpp"
#include "core/provider_error.hpp"
#include "core/time.hpp"
#include "core/variant.hpp"

namespace core::session {

// Token counts and cost of one model call or item. An absent cost differs from a cost of 0.
struct Usage {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::uint64_t cache_read = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t reasoning = 0;
    std::optional<double> cost;  // US dollars

    friend bool operator==(const Usage&, const Usage&) = default;
};

struct StopReason {
    enum class Kind {
        EndTurn,
        ToolUse,
        StopSequence,
        MaxTokens,
        Refusal,
        ContentFilter,
        Pause,
        Other
    };
    Kind kind = Kind::EndTurn;
    std::string other;  // the provider's own reason, for Kind::Other

    static StopReason of(Kind kind) { return {kind, {}}; }
    static StopReason other_reason(std::string reason) { return {Kind::Other, std::move(reason)}; }

    friend bool operator==(const StopReason&, const StopReason&) = default;
};

// The facts of a finished model response.
struct ResponseInfo {
    std::optional<StopReason> stop_reason;
    std::optional<std::string> model;  // as the provider named it
    std::optional<std::string> request_id;

    friend bool operator==(const ResponseInfo&, const ResponseInfo&) = default;
};

// One item of a model answer.
struct ModelResponse {
    struct Text {
        std::string text;
    };
    struct Thinking {
        std::string text;
    };
    // Opaque state owned by the named provider; `display` is an optional readable form.
    struct ProviderState {
        std::string provider;
        std::string state;
        std::optional<std::string> display;
    };
    struct ToolCall {
        std::string id;
        std::string name;
    };
    struct ToolArguments {
        std::string id;
        std::string arguments;
    };

    using Kind = std::variant<Text, Thinking, ProviderState, ToolCall, ToolArguments>;
    Kind kind;

    template <KindOf<ModelResponse, Kind> T>
    ModelResponse(T&& kind) : kind(std::forward<T>(kind)) {}
};

// An attached or produced file.
struct File {
    std::string media_type;
    std::vector<std::uint8_t> data;

    friend bool operator==(const File&, const File&) = default;
};

// One piece of tool output.
struct Content {
    struct Text {
        std::string text;
    };
    struct Json {
        nlohmann::json value;
    };
    using Kind = std::variant<Text, Json, File>;
    Kind kind;

    template <KindOf<Content, Kind> T>
    Content(T&& kind) : kind(std::forward<T>(kind)) {}
};

struct ToolOutcome {
    struct Output {
        std::vector<Content> contents;
    };
    struct Failure {
        std::string message;
    };
    struct NotRun {
        std::string reason;
    };
    using Kind = std::variant<Output, Failure, NotRun>;
    Kind kind;

    template <KindOf<ToolOutcome, Kind> T>
    ToolOutcome(T&& kind) : kind(std::forward<T>(kind)) {}
};

struct Workspace {
    std::filesystem::path directory;
    std::optional<std::filesystem::path> home;
};

// The model call that produced a title.
struct Generation {
    std::string provider;
    std::string model;
    std::string variant;
    Usage usage;
};

// One event of a session.
struct Event {
    struct Prompt {
        std::string provider;
        provider::ModelInfo model;
        std::optional<std::string> system;
        std::string text;
        std::vector<File> attachments;
    };
    struct ToolStart {
        std::string id;
    };
    struct ToolResult {
        std::string id;
        ToolOutcome outcome;
    };
    struct Interrupt {};
    struct WorkspaceChanged {
        Workspace workspace;
    };
    struct Title {
        std::string title;
        std::optional<Generation> generation;
    };
    // Every effective event at or after position `to` is undone.
    struct Rollback {
        std::size_t to = 0;
    };
    // The conversation before this event is replaced by `summary`.
    struct Compaction {
        std::string provider;
        std::string model;
        std::string variant;
        std::string summary;
        Usage usage;
    };
    // An event of the background task `id`.
    struct Task {
        std::string id;
        Box<Event> event;
    };
    struct Invocation {
        std::string provider;
        std::string model;
        std::string variant;
    };
    struct Response {
        ModelResponse response;
        Usage usage;
    };
    struct Completion {
        ResponseInfo info;
        Usage usage;
        std::optional<provider::ModelProviderError> error;
    };

    using Kind = std::variant<Prompt, ToolStart, ToolResult, Interrupt, WorkspaceChanged, Title,
                              Rollback, Compaction, Task, Invocation, Response, Completion>;
    Kind kind;

    template <KindOf<Event, Kind> T>
    Event(T&& kind) : kind(std::forward<T>(kind)) {}
};

// A stored event that cannot be read: its position in the store and why.
struct Unreadable {
    std::size_t position = 0;
    std::string reason;
};

// The events at the end of a saved session that its store has not taken yet (it was busy,
// replaced or full). They wait, in order, until the store takes them.
struct Waiting {
    std::size_t events = 0;
    std::string reason;  // the store's error that keeps them waiting
    // When to ask the store again, and how long to wait after the next refusal.
    std::chrono::steady_clock::time_point retry{};
    std::chrono::milliseconds backoff{0};
};

// One conversation. `id` is empty while the session is an unsaved draft.
struct Session {
    std::string id;
    std::vector<std::pair<Time, Event>> events;
    Time created;
    // The stored events that loading it left out of `events` because they cannot be read; the
    // store keeps them as they are.
    std::vector<Unreadable> unreadable;
    // Why the stored creation time cannot be read, when it cannot: `created` is then the time
    // of the first event.
    std::optional<std::string> created_unreadable;
    // The store's position of each event of `events`, kept since the event was loaded or
    // appended; none (or no entry) for an event not stored. The store numbers its rows itself,
    // with room for events left out here or stored by another program, so a rollback, which
    // counts `events`, is stored with these positions.
    std::vector<std::optional<std::size_t>> positions;
    Waiting waiting;
};

}  // namespace core::session
