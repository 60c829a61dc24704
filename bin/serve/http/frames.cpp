#include "bin/serve/http/frames.hpp"

#include <cstddef>
#include <deque>
#include <mutex>
#include <unordered_map>

#include <fmt/format.h>

#include "bin/serve/http/wire/response.hpp"

namespace korvel::serve::http::frames {

namespace {

using Event = core::transport::watch::Update::Event;

// Enough for the streams of a burst to find each other's frames; older ones are encoded again.
constexpr std::size_t kept = 4096;

struct Entry {
    std::weak_ptr<const core::session::Event> event;  // the key's address stays this event's
    std::size_t index;
    std::shared_ptr<const std::string> frame;
};

class Cache {
  public:
    std::shared_ptr<const std::string> find(const Event& event) {
        std::lock_guard lock(mutex_);
        auto found = entries_.find(event.event.get());
        if (found == entries_.end() || found->second.index != event.index ||
            found->second.event.owner_before(event.event) ||
            event.event.owner_before(found->second.event))
            return nullptr;
        return found->second.frame;
    }

    void keep(const Event& event, std::shared_ptr<const std::string> frame) {
        std::lock_guard lock(mutex_);
        auto [at, added] = entries_.insert_or_assign(
            event.event.get(), Entry{event.event, event.index, std::move(frame)});
        if (!added) return;
        order_.push_back(event.event.get());
        if (order_.size() > kept) {
            entries_.erase(order_.front());
            order_.pop_front();
        }
    }

  private:
    std::mutex mutex_;
    std::unordered_map<const core::session::Event*, Entry> entries_;
    std::deque<const core::session::Event*> order_;
};

Cache& cache() {
    static Cache instance;
    return instance;
}

}  // namespace

std::shared_ptr<const std::string> event(const Event& event) {
    if (auto frame = cache().find(event)) return frame;
    auto document = wire::response::event(event.index, event.time, *event.event)
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    auto frame = std::make_shared<const std::string>(
        fmt::format("event: event\nid: {}\ndata: {}\n\n", event.index, document));
    cache().keep(event, frame);
    return frame;
}

}  // namespace korvel::serve::http::frames
