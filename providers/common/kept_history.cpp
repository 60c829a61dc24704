/*
 * Tells whether a view still begins with the entries a kept state was made of, and how far a new
 * state may reach. Entries made by the view get no mark, so they match nothing, and keep_point
 * ends the range to be marked before the first of them.
 */
#include "providers/common/kept_history.hpp"

#include <variant>

namespace provider_common::kept_history {

namespace {

std::optional<Mark> mark_of(const core::session::Session& session, const history::Entry& entry) {
    if (entry.made || entry.position >= session.events.size()) return std::nullopt;
    return Mark{entry.position, session.events[entry.position].first,
                entry.event.get().kind.index()};
}

}  // namespace

void mark(const core::session::Session& session, std::span<const history::Entry> entries,
          std::size_t from, std::size_t to, std::vector<Mark>& marks) {
    // Each entry in the range must be a recorded one, since the empty result for a made entry
    // would be dereferenced here.
    for (std::size_t i = from; i < to; ++i)
        marks.push_back(*mark_of(session, entries[i]));
}

bool begins_with(const core::session::Session& session, std::span<const history::Entry> entries,
                 std::span<const Mark> marks) {
    if (marks.size() > entries.size()) return false;
    for (std::size_t i = 0; i < marks.size(); ++i) {
        auto found = mark_of(session, entries[i]);
        if (!found || *found != marks[i]) return false;
    }
    return true;
}

std::optional<std::size_t> keep_point(std::span<const history::Entry> entries, std::size_t from) {
    std::optional<std::size_t> point;
    for (std::size_t i = from; i < entries.size(); ++i) {
        const auto& kind = entries[i].event.get().kind;
        if (std::holds_alternative<core::session::Event::Prompt>(kind) ||
            std::holds_alternative<core::session::Event::Invocation>(kind))
            point = i;
        // Tested after the point is set: a made entry may itself be the point, as the kept range
        // ends before it.
        if (entries[i].made) break;
    }
    return point;
}

}  // namespace provider_common::kept_history
