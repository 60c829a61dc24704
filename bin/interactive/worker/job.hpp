#pragma once

#include <optional>
#include <string>
#include <variant>

#include "bin/interactive/worker/shared.hpp"
#include "core/model_info.hpp"
#include "core/variant.hpp"

namespace korvel::interactive::worker {

// What the interface asks of the session's worker.
struct Job {
    // Another thinking level of the model in use.
    struct Variant {
        provider::account::Account account;
        core::provider::ModelInfo model;
    };
    struct SelectMode {
        std::string name;
        std::optional<Selection> selection;
    };

    using Kind = std::variant<Variant, SelectMode>;
    Kind kind;

    template <core::KindOf<Job, Kind> T>
    Job(T&& kind) : kind(std::forward<T>(kind)) {}
};

}  // namespace korvel::interactive::worker
