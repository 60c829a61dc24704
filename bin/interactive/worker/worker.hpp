#pragma once

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "bin/interactive/worker/job.hpp"
#include "bin/interactive/worker/shared.hpp"
#include "core/channel.hpp"

namespace korvel::interactive::worker {

// The published snapshot behind its lock.
struct Snapshot {
    std::mutex mutex;
    Shared shared;
};

// A cheap handle to the session's worker thread; copies share the job channel and the snapshot.
class Worker {
  public:
    Worker(core::Sender<Job> jobs, std::shared_ptr<Snapshot> snapshot)
        : jobs_(std::make_shared<core::Sender<Job>>(std::move(jobs))),
          snapshot_(std::move(snapshot)) {}

    Shared shared() const;
    std::optional<Selection> selected() const;
    // The mode line's label and the mode last applied.
    std::pair<std::string, std::optional<std::string>> mode() const;

    void variant(provider::account::Account account, core::provider::ModelInfo model) const;
    // Shows the mode at once; the worker applies it when it reaches the job.
    void select_mode(std::string name, std::optional<Selection> selection) const;

  private:
    std::shared_ptr<core::Sender<Job>> jobs_;
    std::shared_ptr<Snapshot> snapshot_;
};

}  // namespace korvel::interactive::worker
