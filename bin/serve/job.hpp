#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "core/settings.hpp"
#include "core/transport.hpp"
#include "core/variant.hpp"

namespace korvel::serve::worker {

// One unit of work for a session's worker, sent without waiting for an answer.
struct Job {
    struct Input {
        core::transport::input::Input input;
        bool queued = false;  // the session was busy and the prompt joined the state's queue
    };
    struct Answer {};  // the first prompt of a new session is recorded: answer it
    struct Mode {
        std::string name;
    };
    struct Model {
        core::store::settings::SelectedModel selection;
    };
    struct Variant {
        std::string name;
    };
    struct Workspace {
        std::filesystem::path directory;
    };
    struct Title {
        std::string title;
    };
    struct Tasks {};  // a background task has news
    // The server needs what the worker holds: it ends now unless something it started runs.
    struct Release {};

    using Kind =
        std::variant<Input, Answer, Mode, Model, Variant, Workspace, Title, Tasks, Release>;
    Kind kind;

    template <core::KindOf<Job, Kind> T>
    Job(T&& kind) : kind(std::forward<T>(kind)) {}
};

// The text of a prompt; none for a command.
inline std::optional<std::string> prompt_text(const core::transport::input::Input& input) {
    if (const auto* prompt = std::get_if<core::transport::input::Input::Prompt>(&input.kind))
        return prompt->text;
    return std::nullopt;
}

}  // namespace korvel::serve::worker
