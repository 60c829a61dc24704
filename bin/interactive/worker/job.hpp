#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "bin/interactive/worker/shared.hpp"
#include "core/channel.hpp"
#include "core/session.hpp"
#include "core/variant.hpp"
#include "tui/src/reply.hpp"

namespace korvel::interactive::worker {

// The message of a job's completion channel: the job is finished.
struct Finished {};
using Done = core::Sender<Finished>;

// What the interface asks of the worker. Jobs that carry a reply report through it; jobs that
// carry `done` are waited for.
struct Job {
    // A submitted prompt.
    struct Ask {
        std::string text;
        std::vector<core::session::File> images;
        tui::reply::Reply reply;
        Done done;
    };
    // Let the model go on from the conversation as it stands.
    struct Resume {
        tui::reply::Reply reply;
        Done done;
    };
    // A thinking level chosen in the interface.
    struct Variant {
        provider::account::Account account;
        core::provider::ModelInfo model;
    };
    // A configured mode chosen in the interface, with the model it names.
    struct SelectMode {
        std::string name;
        std::optional<Selection> selection;
    };
    // A background task changed.
    struct Wake {};
    // End the background tasks before the interface lets go.
    struct Close {
        Done done;
    };

    using Kind = std::variant<Ask, Resume, Variant, SelectMode, Wake, Close>;
    Kind kind;

    template <core::KindOf<Job, Kind> T>
    Job(T&& kind) : kind(std::forward<T>(kind)) {}

    // The job's reply, when it carries one.
    const tui::reply::Reply* reply() const;
};

using JobSender = core::Sender<Job>;

}  // namespace korvel::interactive::worker
