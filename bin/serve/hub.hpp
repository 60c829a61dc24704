#pragma once

#include <chrono>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/serve/job.hpp"
#include "core/channel.hpp"
#include "core/client.hpp"
#include "core/iterator.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/time.hpp"
#include "core/timed_iterator.hpp"
#include "core/transport.hpp"

// The in-memory hub of one opened served session: its events, its client state and its watchers.
// It never touches the store and never waits on a watcher.
namespace korvel::serve::hub {

using Update = core::transport::watch::Update;
using SharedEvent = std::shared_ptr<const core::session::Event>;
// What a watcher's channel holds: the updates of one publication, shared by every watcher they
// are sent to, so that a turn's events queued for many slow watchers cost a pointer per
// publication, not per event.
using SharedUpdates = std::shared_ptr<const std::vector<Update>>;

// How long a silent watch waits before it repeats the last state it delivered.
inline constexpr std::chrono::seconds silence{15};

// What tells a watch's reader that its channel may hold something new: the reader sets it, the
// hub rings it after each send to the watch and once the watch is closed.
class Bell {
  public:
    void set(std::function<void()> ring);
    void ring() const;

  private:
    mutable std::mutex mutex_;
    std::function<void()> ring_;
};

struct Watcher {
    core::Sender<SharedUpdates> sender;
    std::shared_ptr<Bell> bell;
};

class Hub;

// How the events of a session whose hub let go of them are read again: from the store.
using Reader =
    std::function<std::expected<core::session::Session, std::string>(const std::string&)>;

// Keeps a hub's events in memory while it lives; it lives no longer than its hub.
class Pin {
  public:
    Pin() = default;
    Pin(Pin&& other) noexcept : hub_(std::exchange(other.hub_, nullptr)) {}
    Pin& operator=(Pin&& other) noexcept;
    Pin(const Pin&) = delete;
    Pin& operator=(const Pin&) = delete;
    ~Pin();

  private:
    friend class Hub;
    explicit Pin(Hub* hub) : hub_(hub) {}
    Hub* hub_ = nullptr;
};

struct Inner {
    std::vector<std::pair<core::Time, SharedEvent>> events;  // an event's index is its position
    std::vector<std::optional<std::size_t>> stored;          // the store's positions of the events
    std::optional<std::size_t> seen;  // the highest store position read or given, none before any
    core::client::State state;
    std::vector<Watcher> watchers;
    std::size_t pending = 0;  // inputs accepted and not yet finished
    // Let go of while no one used them: `events` and `stored` are empty until they are read again.
    bool dropped = false;
    std::size_t pins = 0;
    std::chrono::steady_clock::time_point used = std::chrono::steady_clock::now();
};

// The live part of a watch: the watcher's channel, repeating its last state when it stays silent.
class Heartbeat : public core::Iterator<Update> {
  public:
    Heartbeat(core::Receiver<SharedUpdates> receiver, core::client::State last,
              std::chrono::milliseconds period = silence);
    std::optional<Update> next() override;
    // The next update of the channel, without repeating the state when none comes in time.
    std::expected<Update, core::RecvError> next_until(
        std::chrono::steady_clock::time_point deadline);

  private:
    // A copy of the next update of the publication at hand, remembering the state it carries.
    std::optional<Update> take();

    core::Receiver<SharedUpdates> receiver_;
    SharedUpdates batch_;
    std::size_t taken_ = 0;
    core::client::State last_;
    std::chrono::milliseconds period_;
};

class Hub {
  public:
    Hub(const core::session::Session& session, core::client::State state);

    const std::string& id() const { return id_; }
    core::Time created_at() const { return created_at_; }

    // Those that read the events (`info`, `session`, `watch`, `publish`) hold a pin meanwhile;
    // a watch keeps the events itself while it is open.
    core::store::SessionInfo info() const;
    core::session::Session session() const;
    core::client::State state() const;

    // Keeps the events in memory until the pin goes, reading them again with `read` when the hub
    // had let go of them; `read`'s failure.
    std::expected<Pin, std::string> pin(const Reader& read);
    // Lets go of the events when no pin, watch or counted input has used them for `unused`;
    // whether it did. The state, the counts and the store positions seen stay.
    bool drop(std::chrono::steady_clock::duration unused);
    // How many events the hub holds in memory.
    std::size_t held() const;

    // The events from index `from` on, the current state, then every later change; sendable.
    std::unique_ptr<core::TimedIterator<Update>> watch(std::size_t from);
    // Appends and announces the events of the worker's session that the hub does not hold yet.
    void publish(const core::session::Session& session);

    // The highest store position of what the hub has read or been given; none before any.
    std::optional<std::size_t> seen() const;
    // Publishes the session as the store reads it after another writer added to it, up to the
    // store's `last` position (which may name an event that cannot be read).
    void reread(const core::session::Session& stored, std::size_t last);
    // Whether a watch is open; the closed ones are let go of.
    bool watched();

    // Counts an accepted input, queueing its text when the session was busy; whether it was.
    bool accept(std::optional<std::string> text);
    bool is_busy() const;
    // Takes back an accepted input that reached no worker, with its queued text when it was.
    void withdraw(const std::optional<std::string>& text, bool queued);
    // A turn starts with the activity "Thinking"; the first `n` queued prompts leave the queue.
    void begin(std::size_t n);
    void take_queued(std::size_t n);
    // `n` inputs are finished; the activity ends.
    void end(std::size_t n);
    // The worker is gone: no pending input, no queue, no activity.
    void stop();
    // Tells every watcher that the session was deleted and closes every watch.
    void remove();

    void update(const std::function<void(core::client::State&)>& change);
    // A session update's mode (already parsed), model and variant, in that order, each shown in
    // the state at once; appends to `jobs` what the worker must do for them. A model clears the
    // variant; a cleared variant needs no job.
    void update_session(const std::optional<std::string>& mode,
                        const core::transport::session::UpdateSession& request,
                        std::vector<worker::Job>& jobs);
    // A change that acts only while there is an activity.
    void update_activity(const std::function<void(core::client::Activity&)>& change);

  private:
    friend class Pin;
    void unpin();
    void append(Inner& inner, const core::session::Session& session);
    // Applies the change under the lock, sending the state when it differs from before.
    void change(const std::function<void(Inner&)>& apply);
    void send_state(Inner& inner);
    void broadcast(Inner& inner, const Update& update);
    // Sends to every watcher, letting go of those whose watch is closed.
    void send_all(Inner& inner, const SharedUpdates& updates);

    std::string id_;
    core::Time created_at_;
    std::mutex load_mutex_;  // one reading of dropped events at a time, taken before `mutex_`
    mutable std::mutex mutex_;
    Inner inner_;
};

}  // namespace korvel::serve::hub
