#pragma once

#include <memory>

#include "bin/tasks/registry.hpp"

namespace terminal::jobs {
class Jobs;
}
namespace termemu::registry {
class Registry;
}

namespace korvel::tools {

// What the finished work of a session's ended tool set leaves to the session's next one: the
// records of its background jobs, emulated terminals and tasks, with their numbering, so that
// what they left stays readable and no id names two of them.
struct Finished {
    std::shared_ptr<::terminal::jobs::Jobs> jobs;              // every job ended
    std::shared_ptr<::termemu::registry::Registry> terminals;  // every program exited
    tasks::registry::Kept tasks;
};

}  // namespace korvel::tools
