#pragma once

#include <cstddef>
#include <deque>
#include <iterator>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "core/session.hpp"
#include "core/time.hpp"
#include "providers/common/history.hpp"

// What a provider made of the start of a session's history, kept so that the session's next
// request builds only on what was added since. A session's recorded events never change once
// recorded (a rollback or a compaction is an event of its own, and the view then begins
// otherwise), so an entry of the view is known by its place, its time and its kind.
namespace provider_common::kept_history {

struct Mark {
    std::size_t position;
    core::Time time;
    std::size_t kind;

    friend bool operator==(const Mark&, const Mark&) = default;
};

// The marks of the entries [from, to) of a view, added to `marks`.
void mark(const core::session::Session& session, std::span<const history::Entry> entries,
          std::size_t from, std::size_t to, std::vector<Mark>& marks);

// Whether the view begins with the entries the marks were taken of.
bool begins_with(const core::session::Session& session, std::span<const history::Entry> entries,
                 std::span<const Mark> marks);

// The last entry in [from, end) before which a state may be kept: a prompt or an invocation, with
// no entry before it made by the view (those stand for what later events may change).
std::optional<std::size_t> keep_point(std::span<const history::Entry> entries, std::size_t from);

// The kept states of the last few sessions; copies of a provider share them.
template <class State>
class Kept {
  public:
    struct Entry {
        std::string session;
        std::vector<Mark> marks;  // of the entries the state was made of
        State state;
    };

    // A copy of what was kept for the session.
    std::optional<Entry> find(const std::string& session) const {
        std::lock_guard lock(mutex_);
        for (const auto& entry : entries_)
            if (entry.session == session) return entry;
        return std::nullopt;
    }

    void keep(Entry entry) {
        std::lock_guard lock(mutex_);
        std::erase_if(entries_, [&](const Entry& kept) { return kept.session == entry.session; });
        entries_.push_front(std::move(entry));
        if (entries_.size() > sessions) entries_.pop_back();
    }

  private:
    // A parent and the tasks it runs take turns on one provider.
    static constexpr std::size_t sessions = 4;

    mutable std::mutex mutex_;
    std::deque<Entry> entries_;
};

// Writes every open item but the last to `closed`, the compact texts joined by commas, with
// `write` (an item to its text): only the last can still change.
template <class Item, class Write>
void close(std::string& closed, std::vector<Item>& open, Write&& write) {
    if (open.size() < 2) return;
    auto last = std::prev(open.end());
    for (auto item = open.begin(); item != last; ++item) {
        if (!closed.empty()) closed += ',';
        closed += write(*item);
    }
    open.erase(open.begin(), last);
}

// Takes the entries of a view into `state` with `take` (an event to an `std::expected<void, E>`),
// going on from the state kept for the session when the view still begins with the entries that
// state was made of and `usable` accepts it. Before the keep point, when `settled()` says that the
// state refers to no event, a copy is kept for the session's next request; without `kept`, every
// entry is taken and nothing is kept.
template <class State, class Usable, class Settled, class Take>
auto go_on(const core::session::Session& session, std::span<const history::Entry> entries,
           Kept<State>* kept, State& state, Usable&& usable, Settled&& settled, Take&& take)
    -> std::invoke_result_t<Take&, const core::session::Event&> {
    std::vector<Mark> marks;
    if (kept) {
        if (auto found = kept->find(session.id);
            found && usable(found->state) && begins_with(session, entries, found->marks)) {
            state = std::move(found->state);
            marks = std::move(found->marks);
        }
    }
    std::size_t from = marks.size();
    auto point = kept ? keep_point(entries, from) : std::nullopt;
    for (std::size_t i = from; i < entries.size(); ++i) {
        if (i == point && i > from && settled()) {
            mark(session, entries, from, i, marks);
            kept->keep({session.id, std::move(marks), state});
        }
        if (auto taken = take(entries[i].event.get()); !taken) return taken;
    }
    return {};
}

}  // namespace provider_common::kept_history
