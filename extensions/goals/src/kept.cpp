#include "extensions/goals/src/kept.hpp"

namespace goals::kept {

void Kept::sync(const core::session::Session& session) {
    std::lock_guard lock(mutex_);
    // A draft that is saved gets its identifier on the way: read again once, as another session.
    if (session.id != id_ || session.created != created_ || session.events.size() < fed_) {
        changes_ = {};
        id_ = session.id;
        created_ = session.created;
        fed_ = 0;
    }
    for (; fed_ < session.events.size(); ++fed_)
        (void)changes_.feed(fed_, session.events[fed_].second);
}

}  // namespace goals::kept
