#include "extensions/fs/src/walk_ahead.hpp"

#include <algorithm>
#include <condition_variable>
#include <map>
#include <mutex>
#include <optional>
#include <set>

namespace fs::walk {

namespace {

namespace stdfs = std::filesystem;
using Place = Ahead::Place;

// Past this many entries in listings read ahead, readers wait for the walk to take some.
constexpr std::size_t max_entries_ahead = std::size_t{1} << 16;

struct Job {
    std::string directory;
    std::size_t depth;
    std::string name;
    std::shared_ptr<const Scope> parent;
};

std::size_t entries_of(const Listing& listing) {
    return listing.children ? listing.children->size() : 0;
}

}  // namespace

struct Ahead::Shared {
    Reading reading;
    std::size_t window;

    std::mutex mutex;
    std::condition_variable work;  // readers wait for a job and for room
    std::condition_variable done;  // the walk waits for a listing being read
    std::size_t idle = 0;          // readers waiting for work or room
    std::optional<Place> awaited;  // the listing the walk waits for
    std::map<Place, Job> waiting;  // found, not read yet
    std::set<Place> reading_now;
    std::map<Place, Listing> ready;
    std::size_t ready_entries = 0;
    Place floor;  // what lies before has been passed by the walk
    bool stopping = false;

    bool room() const {
        return reading_now.size() + ready.size() < window && ready_entries < max_entries_ahead;
    }

    // Readers stopped by a full window go on once half of it is free again, so that they are
    // not woken for every listing the walk takes.
    void wake_for_room() {
        if (idle > 0 && 2 * (reading_now.size() + ready.size()) <= window &&
            2 * ready_entries <= max_entries_ahead) {
            work.notify_all();
        }
    }

    void add_jobs(const Place& place, const std::string& directory, std::size_t depth,
                  const Listing& listing) {
        if (!listing.children) return;
        const auto& children = *listing.children;
        std::size_t added = 0;
        for (std::size_t i = 0; i < children.size(); ++i) {
            if (listing.verdicts[i] != Verdict::Open) continue;
            Place below = place;
            below.push_back(static_cast<std::uint32_t>(i));
            waiting.emplace(std::move(below), Job{joined(directory, children[i].name), depth + 1,
                                                  children[i].name, listing.scope});
            ++added;
        }
        for (std::size_t i = 0; i < std::min(added, idle); ++i)
            work.notify_one();
    }

    // Drops what the walk has passed: it will never take it.
    void pass(const Place& place) {
        if (!(floor < place)) return;
        floor = place;
        waiting.erase(waiting.begin(), waiting.lower_bound(place));
        auto end = ready.lower_bound(place);
        for (auto it = ready.begin(); it != end; ++it)
            ready_entries -= entries_of(it->second);
        if (ready.begin() != end) {
            ready.erase(ready.begin(), end);
            wake_for_room();
        }
    }

    void read_ahead() {
        std::unique_lock lock(mutex);
        while (true) {
            ++idle;
            work.wait(lock, [&] { return stopping || (!waiting.empty() && room()); });
            --idle;
            if (stopping) return;
            auto job = waiting.extract(waiting.begin());
            reading_now.insert(job.key());
            lock.unlock();
            std::optional<Listing> listing;
            try {
                listing = read_listing(reading, job.mapped().directory, job.mapped().depth,
                                       job.mapped().name, *job.mapped().parent);
            } catch (...) {
                // Left to the walk, which reads the directory itself and meets the failure there.
            }
            lock.lock();
            reading_now.erase(job.key());
            if (listing && !(job.key() < floor)) {
                try {
                    add_jobs(job.key(), job.mapped().directory, job.mapped().depth, *listing);
                    ready_entries += entries_of(*listing);
                    ready.emplace(job.key(), std::move(*listing));
                } catch (...) {
                    // The walk reads what is missing itself.
                }
            }
            if (awaited == job.key()) done.notify_one();
        }
    }
};

Ahead::Ahead(Reading reading, std::size_t threads, std::size_t window)
    : shared_(std::make_shared<Shared>()) {
    shared_->reading = std::move(reading);
    shared_->window = window;
    try {
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([shared = shared_] {
                try {
                    shared->read_ahead();
                } catch (...) {
                    // Only the lock can fail here; the walk does without this reader.
                }
            });
        }
    } catch (...) {
        stop();  // the readers started wait for work: they would never be joined
        throw;
    }
}

Ahead::~Ahead() {
    stop();
}

void Ahead::stop() {
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stopping = true;
    }
    shared_->work.notify_all();
    threads_.clear();  // joins them
}

void Ahead::found(const Place& place, const std::string& directory, std::size_t depth,
                  const Listing& listing) {
    std::lock_guard lock(shared_->mutex);
    if (place < shared_->floor) return;
    shared_->add_jobs(place, directory, depth, listing);
}

Listing Ahead::take(const Place& place, const std::string& directory, std::size_t depth,
                    const std::string& name, const std::shared_ptr<const Scope>& parent) {
    {
        std::unique_lock lock(shared_->mutex);
        shared_->pass(place);
        if (shared_->reading_now.contains(place)) {
            shared_->awaited = place;
            shared_->done.wait(lock, [&] { return !shared_->reading_now.contains(place); });
            shared_->awaited.reset();
        }
        if (auto it = shared_->ready.find(place); it != shared_->ready.end()) {
            Listing listing = std::move(it->second);
            shared_->ready_entries -= entries_of(listing);
            shared_->ready.erase(it);
            shared_->wake_for_room();
            return listing;
        }
        shared_->waiting.erase(place);
    }
    Listing listing = read_listing(shared_->reading, directory, depth, name, *parent);
    found(place, directory, depth, listing);
    return listing;
}

}  // namespace fs::walk
