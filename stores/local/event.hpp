#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/box.hpp"
#include "core/json/read.hpp"
#include "core/model_info.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "stores/local/event/response.hpp"
#include "stores/local/event/tool.hpp"

// The stored JSON form of session events: one compact text per event, tagged by "type".
namespace local::event {

// The model facts of a prompt.
struct StoredModel {
    std::string name;
    std::string variant;
    std::optional<std::uint64_t> context_window;
    std::optional<std::uint64_t> max_output_tokens;
    bool fast_mode = false;
    bool fast = false;
};

// Paths as text: a path that is not UTF-8 has each ill-formed part replaced by U+FFFD.
struct StoredWorkspace {
    std::string directory;
    std::optional<std::string> home;
};

struct StoredGeneration {
    std::string provider;
    std::string model;
    std::string variant;
    response::StoredUsage usage;
};

// An event with plain owned values, variant by variant as `core::session::Event`.
struct Stored {
    struct Prompt {
        std::string provider;
        StoredModel model;
        std::optional<std::string> system;
        std::string text;
        std::vector<tool::StoredFile> attachments;
    };
    struct ToolStart {
        std::string id;
    };
    struct ToolResult {
        std::string id;
        tool::StoredOutcome outcome;
    };
    struct Interrupt {};
    struct WorkspaceChanged {
        StoredWorkspace workspace;
    };
    struct Title {
        std::string title;
        std::optional<StoredGeneration> generation;
    };
    struct Rollback {
        std::uint64_t to = 0;
    };
    struct Compaction {
        std::string provider;
        std::string model;
        std::string variant;
        std::string summary;
        response::StoredUsage usage;
    };
    struct Task {
        std::string id;
        core::Box<Stored> event;
    };
    struct Invocation {
        std::string provider;
        std::string model;
        std::string variant;
    };
    struct Response {
        response::StoredResponse response;
        response::StoredUsage usage;
    };
    struct Completion {
        response::StoredInfo info;
        response::StoredUsage usage;
        std::optional<response::StoredError> error;
    };

    using Kind = std::variant<Prompt, ToolStart, ToolResult, Interrupt, WorkspaceChanged, Title,
                              Rollback, Compaction, Task, Invocation, Response, Completion>;
    Kind kind;

    Stored() = default;
    template <core::json::AlternativeOf<Kind> T>
    Stored(T&& kind) : kind(std::forward<T>(kind)) {}
};

StoredModel from(const core::provider::ModelInfo& model);
core::provider::ModelInfo from(StoredModel model);
StoredWorkspace from(const core::session::Workspace& workspace);
core::session::Workspace from(StoredWorkspace workspace);
StoredGeneration from(const core::session::Generation& generation);
core::session::Generation from(StoredGeneration generation);

// The stored record of an event, every value copied.
Stored stored(const core::session::Event& event);
// The event of a record; fails when one of its files holds data that is not valid Base64.
core::Result<core::session::Event> restore(Stored record);

// The compact JSON text of an event, or the writer's failure.
core::Result<std::string> encode(const core::session::Event& event);
// The event of a stored text, or the reader's message ("… at line {} column {}").
core::Result<core::session::Event> decode(std::string_view text);

}  // namespace local::event
