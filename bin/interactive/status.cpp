/*
 * Feeds session events to the status widgets and decides where each widget stands. `sync` may be
 * called repeatedly with a growing session, because `fed_` remembers how many events were
 * delivered. `reset` installs new widgets and clears that count, so the next `sync` replays the
 * session from its first event.
 */
#include "bin/interactive/status.hpp"

#include <array>
#include <utility>

namespace korvel::interactive::status {

using tui::widget::Placement;

Placement placement(std::string_view name) {
    static constexpr std::array<std::pair<std::string_view, Placement>, 9> table{{
        {"status.model", Placement::CommandLeft},
        {"fs.directory", Placement::CommandLeft},
        {"status.sending", Placement::CommandRight},
        {"goals.progress", Placement::CommandRight},
        {"core.tasks", Placement::StatusLeft},
        {"skill.loaded", Placement::StatusRight},
        {"status.context", Placement::StatusRight},
        {"status.speed", Placement::StatusRight},
        {"status.cost", Placement::StatusRight},
    }};
    for (const auto& [known, where] : table) {
        if (known == name) return where;
    }
    // Names outside the table, such as those of other extensions, end up here.
    return Placement::StatusRight;
}

void Status::sync(const core::session::Session& session) {
    auto list = widgets_.lock();
    const auto& events = session.events;
    // With `fed_` at 3 and five events, only 3 and 4 are delivered; with nothing new, `changed`
    // stays untouched.
    for (auto i = fed_; i < events.size(); ++i) {
        list->changed = true;
        for (auto& [where, widget] : list->widgets)
            widget->feed(i, events[i].first, events[i].second);
    }
    fed_ = events.size();
}

void Status::reset(std::vector<std::unique_ptr<core::extension::widget::Widget>> widgets) {
    std::vector<std::pair<Placement, std::unique_ptr<core::extension::widget::Widget>>> placed;
    for (auto& widget : widgets) {
        auto where = placement(widget->info().name);
        placed.emplace_back(where, std::move(widget));
    }
    {
        auto list = widgets_.lock();
        list->changed = true;
        std::swap(list->widgets, placed);
    }
    fed_ = 0;
    // The old widgets go here, outside the lock.
}

void Status::restore(const core::session::Session& session) {
    // `sync` takes the widget lock itself, so it must finish before the lock below is taken.
    sync(session);
    auto time = session.events.empty() ? session.created : session.events.back().first;
    const core::session::Event interrupt = core::session::Event::Interrupt{};
    auto list = widgets_.lock();
    list->changed = true;
    // The interrupt goes to the widgets but not into the session, and `fed_` stays put, so the
    // next real event reuses this index.
    for (auto& [where, widget] : list->widgets)
        widget->feed(session.events.size(), time, interrupt);
}

}  // namespace korvel::interactive::status
