#include "bin/interactive/worker/job.hpp"

namespace korvel::interactive::worker {

const tui::reply::Reply* Job::reply() const {
    if (const auto* ask = std::get_if<Ask>(&kind)) return &ask->reply;
    if (const auto* resume = std::get_if<Resume>(&kind)) return &resume->reply;
    return nullptr;
}

}  // namespace korvel::interactive::worker
