/*
 * Holds one session's events and client state in memory and sends their changes to its watchers.
 * New events enter through `append`, which sends the missing tail as one batch; most state changes
 * pass through `change`, which sends the state only if it differs. Sending happens under `mutex_`,
 * so watchers receive updates in the order the hub made them. A watch first gives a snapshot taken
 * when it was registered, then reads its channel through a `Heartbeat`. Pins, open watches and
 * pending inputs keep `drop` from emptying the events, and `pin` reads them again after a drop.
 */
#include "bin/serve/hub.hpp"

#include <algorithm>
#include <iterator>

#include "bin/agent/recording.hpp"
#include "extensions/common/workspace.hpp"

namespace korvel::serve::hub {

namespace {

// The backlog of a watch (the recorded events from index `first` on, then the state), then its
// heartbeat. The events are kept as the hub holds them and become updates one at a time, so
// that many watches of a long session hold pointers, not updates.
class Watch : public core::TimedIterator<Update> {
  public:
    Watch(std::size_t first, std::vector<std::pair<core::Time, SharedEvent>> events,
          core::client::State state, Heartbeat live, std::shared_ptr<Bell> bell)
        : first_(first),
          events_(std::move(events)),
          state_(std::move(state)),
          live_(std::move(live)),
          bell_(std::move(bell)) {}
    // The hub's watcher entry can keep the bell after this watch is gone. Clearing it waits for a
    // ring in progress and leaves later rings nothing to call.
    ~Watch() override { bell_->set(nullptr); }
    Watch(const Watch&) = delete;
    Watch& operator=(const Watch&) = delete;

    // Only stores the callback: it is not called for the backlog or for updates already in the
    // channel.
    bool notify(std::function<void()> ready) override {
        bell_->set(std::move(ready));
        return true;
    }

    std::optional<Update> next() override {
        if (auto update = backlog()) return update;
        return live_.next();
    }

    // The backlog needs no waiting, so it is handed out even when the deadline has passed.
    std::expected<Update, core::RecvError> next_until(
        std::chrono::steady_clock::time_point deadline) override {
        if (auto update = backlog()) return std::move(*update);
        return live_.next_until(deadline);
    }

  private:
    // Gives the events in order, then the state once, then nothing. With `first_` 3 and two
    // events, the indexes are 3 and 4, followed by the state.
    std::optional<Update> backlog() {
        if (taken_ < events_.size()) {
            auto& [time, event] = events_[taken_];
            Update update(Update::Event{first_ + taken_, time, std::move(event)});
            ++taken_;
            return update;
        }
        if (!state_) return std::nullopt;
        Update update(Update::State{std::move(*state_)});
        // Moving the value out leaves the optional set, so it must be reset to mark the backlog as
        // spent; otherwise the state would be given again.
        state_.reset();
        events_ = {};
        return update;
    }

    std::size_t first_;
    std::vector<std::pair<core::Time, SharedEvent>> events_;
    std::size_t taken_ = 0;
    std::optional<core::client::State> state_;
    Heartbeat live_;
    std::shared_ptr<Bell> bell_;
};

// Raises `seen` to the highest position and never lowers it, skipping events without one. With
// `seen` at 4 and positions 3, none and 7, it ends at 7.
void see(std::optional<std::size_t>& seen, const std::vector<std::optional<std::size_t>>& stored) {
    for (const auto& position : stored)
        if (position && (!seen || *position > *seen)) seen = position;
}

void drop_queued(core::client::State& state, std::size_t n) {
    // Asking for 3 from a queue of 2 empties it instead of erasing past its end.
    auto count = std::min(n, state.queued.size());
    state.queued.erase(state.queued.begin(), state.queued.begin() + static_cast<long>(count));
}

}  // namespace

void Bell::set(std::function<void()> ring) {
    std::lock_guard lock(mutex_);
    ring_ = std::move(ring);
}

// The callback runs with the bell's lock held, and with the hub's lock too when `send_all` rings,
// so it must not call back into either.
void Bell::ring() const {
    std::lock_guard lock(mutex_);
    if (ring_) ring_();
}

Heartbeat::Heartbeat(core::Receiver<SharedUpdates> receiver, core::client::State last,
                     std::chrono::milliseconds period)
    : receiver_(std::move(receiver)), last_(std::move(last)), period_(period) {}

// Each receive waits one full period. Silence gives the last state again, a closed channel ends
// the iteration, and a batch is kept for `take` to unpack over this and later calls.
std::optional<Update> Heartbeat::next() {
    for (;;) {
        if (auto update = take()) return update;
        auto batch = receiver_.recv_for(period_);
        if (batch) {
            batch_ = std::move(*batch);
            continue;
        }
        if (batch.error() == core::RecvError::Closed) return std::nullopt;
        return Update(Update::State{last_});
    }
}

std::expected<Update, core::RecvError> Heartbeat::next_until(
    std::chrono::steady_clock::time_point deadline) {
    for (;;) {
        if (auto update = take()) return std::move(*update);
        auto batch = receiver_.recv_until(deadline);
        if (!batch) return std::unexpected(batch.error());
        batch_ = std::move(*batch);
    }
}

std::optional<Update> Heartbeat::take() {
    if (!batch_) return std::nullopt;
    // A batch is released on the call after its last update, and an empty one goes the same way;
    // the caller then receives the next.
    if (taken_ == batch_->size()) {
        batch_.reset();
        taken_ = 0;
        return std::nullopt;
    }
    const Update& update = (*batch_)[taken_++];
    if (const auto* state = std::get_if<Update::State>(&update.kind)) last_ = state->state;
    return update;
}

Pin& Pin::operator=(Pin&& other) noexcept {
    // Assigning a pin to itself would otherwise unpin here and once more in the destructor.
    if (this != &other) {
        if (hub_) hub_->unpin();
        // The count moves with the pin, so the hub is not told; the null left behind keeps `other`
        // from unpinning too.
        hub_ = std::exchange(other.hub_, nullptr);
    }
    return *this;
}

Pin::~Pin() {
    if (hub_) hub_->unpin();
}

Hub::Hub(const core::session::Session& session, core::client::State state)
    : id_(session.id), created_at_(session.created) {
    // Each event is copied once into a shared constant; watches then hold pointers to it.
    inner_.events.reserve(session.events.size());
    for (const auto& [time, event] : session.events)
        inner_.events.emplace_back(time, std::make_shared<const core::session::Event>(event));
    inner_.stored = session.positions;
    see(inner_.seen, inner_.stored);
    inner_.state = std::move(state);
}

core::store::SessionInfo Hub::info() const {
    // Works on a copy, so the hub's lock is free while title and workspace are looked up.
    // `workspace` is used only while that copy lives.
    auto copy = session();
    core::store::SessionInfo info{id_, created_at_, agent::session_title(copy), std::nullopt};
    if (const auto* workspace = extension_common::workspace::current(copy))
        info.directory = workspace->directory;
    return info;
}

core::session::Session Hub::session() const {
    core::session::Session session{id_, {}, created_at_};
    std::lock_guard lock(mutex_);
    session.events.reserve(inner_.events.size());
    for (const auto& [time, event] : inner_.events)
        session.events.emplace_back(time, *event);
    session.positions = inner_.stored;
    return session;
}

core::client::State Hub::state() const {
    std::lock_guard lock(mutex_);
    return inner_.state;
}

std::expected<Pin, std::string> Hub::pin(const Reader& read) {
    // Held through the whole read, so a second caller waits and then finds the events present
    // instead of appending them twice.
    std::lock_guard loading(load_mutex_);
    {
        std::lock_guard lock(mutex_);
        if (!inner_.dropped) {
            ++inner_.pins;
            return Pin(this);
        }
    }
    // Read without the hub's lock, which waits on nothing; nothing drops or fills the hub
    // meanwhile, since it holds no pin and no watch and only this reading fills it.
    auto stored = read(id_);
    // On failure `dropped` stays true and no pin is counted, so a later call reads again.
    if (!stored) return std::unexpected(std::move(stored).error());
    std::lock_guard lock(mutex_);
    inner_.events.reserve(stored->events.size());
    for (const auto& [time, event] : stored->events)
        inner_.events.emplace_back(time, std::make_shared<const core::session::Event>(event));
    inner_.stored = stored->positions;
    see(inner_.seen, inner_.stored);
    inner_.dropped = false;
    // Counted under the same lock as the filling, so `drop` cannot empty the events before the pin
    // exists.
    ++inner_.pins;
    return Pin(this);
}

void Hub::unpin() {
    std::lock_guard lock(mutex_);
    --inner_.pins;
    // The unused time runs from the release of a pin, not from when it was taken.
    inner_.used = std::chrono::steady_clock::now();
}

bool Hub::drop(std::chrono::steady_clock::duration unused) {
    std::lock_guard lock(mutex_);
    if (inner_.dropped) return false;
    auto now = std::chrono::steady_clock::now();
    // Closed watches are removed first, so that they do not keep the events in memory.
    std::erase_if(inner_.watchers,
                  [](const Watcher& watcher) { return !watcher.sender.connected(); });
    if (inner_.pins > 0 || !inner_.watchers.empty() || inner_.pending > 0) {
        // A closing watch does not set `used` itself, so each call that finds the hub in use
        // restarts the wait. With `unused` at 60 s, a watch found open at 100 s keeps the events
        // until at least 160 s.
        inner_.used = now;
        return false;
    }
    if (now - inner_.used < unused) return false;
    // Swapped out, so that their memory goes too.
    std::vector<std::pair<core::Time, SharedEvent>>().swap(inner_.events);
    std::vector<std::optional<std::size_t>>().swap(inner_.stored);
    inner_.dropped = true;
    return true;
}

std::size_t Hub::held() const {
    std::lock_guard lock(mutex_);
    return inner_.events.size();
}

std::unique_ptr<core::TimedIterator<Update>> Hub::watch(std::size_t from) {
    auto [sender, receiver] = core::channel<SharedUpdates>();
    auto bell = std::make_shared<Bell>();
    std::vector<std::pair<core::Time, SharedEvent>> events;
    core::client::State state;
    {
        // Snapshot and registration share one lock: an earlier change is in the snapshot, a later
        // one in the channel, and none is lost or given twice.
        std::lock_guard lock(mutex_);
        // A `from` at or past the end leaves only the state as backlog; later events still arrive
        // with their own index.
        if (from < inner_.events.size())
            events.assign(inner_.events.begin() + static_cast<long>(from), inner_.events.end());
        state = inner_.state;
        inner_.watchers.push_back(Watcher{std::move(sender), bell});
    }
    // Starting from the snapshot's state gives the heartbeat something to repeat even if the
    // channel stays silent from the start.
    Heartbeat live(std::move(receiver), state);
    return std::make_unique<Watch>(from, std::move(events), std::move(state), std::move(live),
                                   std::move(bell));
}

void Hub::publish(const core::session::Session& session) {
    std::lock_guard lock(mutex_);
    append(inner_, session);
}

std::optional<std::size_t> Hub::seen() const {
    std::lock_guard lock(mutex_);
    return inner_.seen;
}

void Hub::reread(const core::session::Session& stored, std::size_t last) {
    std::lock_guard lock(mutex_);
    if (inner_.dropped) return;  // the next pin reads the store anyway
    append(inner_, stored);
    // `append` learns only the positions of events it is given, so `last` is recorded separately.
    if (!inner_.seen || last > *inner_.seen) inner_.seen = last;
}

bool Hub::watched() {
    std::lock_guard lock(mutex_);
    std::erase_if(inner_.watchers,
                  [](const Watcher& watcher) { return !watcher.sender.connected(); });
    return !inner_.watchers.empty();
}

// Compares only the counts, so `session` must be the whole session, beginning with the events
// already held. A hub with 3 events given 5 adds indexes 3 and 4.
void Hub::append(Inner& inner, const core::session::Session& session) {
    // Positions come as the store takes events, sometimes after the events themselves.
    if (session.events.size() >= inner.events.size()) {
        // An equally long session still replaces the positions, which may have been filled in
        // since; a shorter one is ignored, so an older copy undoes nothing.
        inner.stored = session.positions;
        see(inner.seen, inner.stored);
    }
    if (inner.events.size() >= session.events.size()) return;
    std::vector<Update> fresh;
    fresh.reserve(session.events.size() - inner.events.size());
    for (auto index = inner.events.size(); index < session.events.size(); ++index) {
        const auto& [time, event] = session.events[index];
        auto shared = std::make_shared<const core::session::Event>(event);
        inner.events.emplace_back(time, shared);
        fresh.emplace_back(Update::Event{index, time, std::move(shared)});
    }
    // A watcher gets all of them at once: it is woken once for the lot, not once per event.
    send_all(inner, std::make_shared<const std::vector<Update>>(std::move(fresh)));
}

bool Hub::accept(std::optional<std::string> text) {
    std::lock_guard lock(mutex_);
    // Read before the count goes up: the first input gets false and starts, the second gets true
    // and its text is queued.
    bool busy = inner_.pending > 0;
    ++inner_.pending;
    if (busy && text) {
        inner_.state.queued.push_back(std::move(*text));
        send_state(inner_);
    }
    return busy;
}

void Hub::withdraw(const std::optional<std::string>& text, bool queued) {
    std::lock_guard lock(mutex_);
    // `stop` may have zeroed the count already, and going below zero would wrap it.
    if (inner_.pending > 0) --inner_.pending;
    if (!queued || !text) return;
    auto& entries = inner_.state.queued;
    // Searching from the back removes the latest of equal texts: in a queue of a, b, a the last
    // one goes and the first keeps its place.
    if (auto last = std::find(entries.rbegin(), entries.rend(), *text); last != entries.rend()) {
        // A reverse iterator's base lies one past its element, so it is advanced once to reach the
        // element itself.
        entries.erase(std::next(last).base());
        send_state(inner_);
    }
}

bool Hub::is_busy() const {
    std::lock_guard lock(mutex_);
    return inner_.pending > 0;
}

void Hub::begin(std::size_t n) {
    // Queue and activity change together, so watchers get one state and never see the prompts gone
    // without the activity.
    change([n](Inner& inner) {
        drop_queued(inner.state, n);
        inner.state.activity = core::client::Activity{"Thinking", std::chrono::system_clock::now(),
                                                      false, std::nullopt};
    });
}

void Hub::take_queued(std::size_t n) {
    change([n](Inner& inner) { drop_queued(inner.state, n); });
}

void Hub::end(std::size_t n) {
    {
        std::lock_guard lock(mutex_);
        // Lowered before the state goes out, so a watcher that sees the activity end does not find
        // these inputs still counted.
        inner_.pending -= std::min(n, inner_.pending);
    }
    change([](Inner& inner) { inner.state.activity.reset(); });
}

void Hub::stop() {
    {
        std::lock_guard lock(mutex_);
        inner_.pending = 0;
    }
    change([](Inner& inner) {
        inner.state.queued.clear();
        inner.state.activity.reset();
    });
}

void Hub::remove() {
    std::vector<Watcher> closing;  // released outside the lock
    {
        std::lock_guard lock(mutex_);
        auto removed = std::make_shared<const std::vector<Update>>(1, Update(Update::Removed{}));
        for (const auto& watcher : inner_.watchers)
            (void)watcher.sender.send(removed);
        closing.swap(inner_.watchers);
    }
    // The bells are kept aside because clearing the entries destroys the senders. Ringing comes
    // last, so a woken reader finds the channel already closed.
    std::vector<std::shared_ptr<Bell>> bells;
    for (auto& watcher : closing)
        bells.push_back(std::move(watcher.bell));
    closing.clear();  // the watches end
    for (const auto& bell : bells)
        bell->ring();
}

void Hub::update(const std::function<void(core::client::State&)>& apply) {
    change([&](Inner& inner) { apply(inner.state); });
}

void Hub::update_session(const std::optional<std::string>& mode,
                         const core::transport::session::UpdateSession& request,
                         std::vector<worker::Job>& jobs) {
    // Everything in the request goes out as one state. The model comes before the variant, so a
    // request with both keeps its own variant.
    update([&](core::client::State& state) {
        if (mode) {
            state.mode = *mode;
            jobs.emplace_back(worker::Job::Mode{*mode});
        }
        if (request.model) {
            state.model = *request.model;
            state.variant.reset();
            jobs.emplace_back(worker::Job::Model{*request.model});
        }
        // The outer optional says whether the request names a variant, the inner one whether it
        // sets or clears it.
        if (request.variant) {
            state.variant = *request.variant;
            if (*request.variant) jobs.emplace_back(worker::Job::Variant{**request.variant});
        }
    });
}

void Hub::update_activity(const std::function<void(core::client::Activity&)>& apply) {
    change([&](Inner& inner) {
        if (inner.state.activity) apply(*inner.state.activity);
    });
}

void Hub::change(const std::function<void(Inner&)>& apply) {
    // `apply` runs under this lock, so it must not call the hub's locking methods.
    std::lock_guard lock(mutex_);
    auto before = inner_.state;
    apply(inner_);
    if (inner_.state != before) send_state(inner_);
}

void Hub::send_state(Inner& inner) {
    broadcast(inner, Update::State{inner.state});
}

void Hub::broadcast(Inner& inner, const Update& update) {
    send_all(inner, std::make_shared<const std::vector<Update>>(1, update));
}

void Hub::send_all(Inner& inner, const SharedUpdates& updates) {
    std::erase_if(inner.watchers, [&](const Watcher& watcher) {
        // A failed send means the watch is closed, and its entry is erased. The bell rings after
        // the send, so the woken reader finds the batch.
        if (!watcher.sender.send(updates)) return true;
        watcher.bell->ring();
        return false;
    });
}

}  // namespace korvel::serve::hub
