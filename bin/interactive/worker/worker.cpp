#include "bin/interactive/worker/worker.hpp"

namespace korvel::interactive::worker {

Shared Worker::shared() const {
    std::lock_guard lock(snapshot_->mutex);
    return snapshot_->shared;
}

std::optional<Selection> Worker::selected() const {
    std::lock_guard lock(snapshot_->mutex);
    return snapshot_->shared.selected;
}

std::pair<std::string, std::optional<std::string>> Worker::mode() const {
    std::lock_guard lock(snapshot_->mutex);
    return {snapshot_->shared.mode, snapshot_->shared.mode_name};
}

void Worker::variant(provider::account::Account account, core::provider::ModelInfo model) const {
    jobs_->send(Job::Variant{std::move(account), std::move(model)});
}

void Worker::select_mode(std::string name, std::optional<Selection> selection) const {
    {
        std::lock_guard lock(snapshot_->mutex);
        auto& shared = snapshot_->shared;
        shared.mode = name;
        shared.mode_name = name;
        ++shared.pending;
    }
    jobs_->send(Job::SelectMode{std::move(name), std::move(selection)});
}

}  // namespace korvel::interactive::worker
