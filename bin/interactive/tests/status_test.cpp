/*
 * Checks where `Status` places widgets and which events it feeds them. Recorder widgets write each
 * feed into one log shared with the test, so a comparison of the log covers the order across
 * widgets as well as the content. `sync` feeds what the session has gained since the last call,
 * `restore` also feeds a closing interruption, and `reset` swaps the widgets and starts counting
 * from zero.
 */
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "bin/interactive/status.hpp"

namespace korvel::interactive::status {
namespace {

using core::session::Event;
using tui::widget::Placement;
using namespace std::chrono_literals;

// One feed as a widget saw it.
struct Fed {
    // The defaulted comparison lets whole logs be compared at once, order included.
    std::string widget;
    std::size_t index;
    core::Time time;
    bool interrupt;
    friend bool operator==(const Fed&, const Fed&) = default;
};

// `Status` takes ownership of its widgets, so a test can't ask them afterwards what they saw. The
// shared log stays reachable, even after a reset has replaced the widgets that wrote to it.
class Recorder : public core::extension::widget::Widget {
  public:
    Recorder(std::string name, std::shared_ptr<std::vector<Fed>> log)
        : name_(std::move(name)), log_(std::move(log)) {}

    core::Spans render() const override { return {}; }
    core::extension::widget::WidgetInfo info() const override { return {name_, ""}; }
    void feed(std::size_t index, core::Time time, const Event& event) override {
        log_->push_back({name_, index, time, std::holds_alternative<Event::Interrupt>(event.kind)});
    }
    void update(const core::client::State&) override {}

  private:
    std::string name_;
    std::shared_ptr<std::vector<Fed>> log_;
};

const core::Time epoch{};

// The creation time, 1s, differs from every event's time, so a test can tell which of them was
// used. Two events lie at 10s and 11s.
core::session::Session session_of(std::size_t events) {
    core::session::Session session{.created = epoch + 1s};
    for (std::size_t i = 0; i < events; ++i)
        session.events.emplace_back(epoch + std::chrono::seconds(10 + i), Event::ToolStart{"call"});
    return session;
}

struct Fixture {
    // Must stay declared before `status`, which is constructed from it.
    tui::widget::Widgets widgets;
    Status status{widgets};
    std::shared_ptr<std::vector<Fed>> log = std::make_shared<std::vector<Fed>>();

    void install(std::vector<std::string> names) {
        std::vector<std::unique_ptr<core::extension::widget::Widget>> list;
        for (auto& name : names)
            list.push_back(std::make_unique<Recorder>(std::move(name), log));
        status.reset(std::move(list));
    }
    // Reads the mark and clears it under one lock, so each call tells only of changes since the
    // previous one.
    bool take_changed() {
        auto list = widgets.lock();
        return std::exchange(list->changed, false);
    }
};

TEST(Status, PlacesWidgetsByName) {
    // The last two cases show that names match exactly: another case or a trailing space makes
    // "core.tasks" an unknown name, and those go to the right of the status line.
    const std::vector<std::pair<std::string, Placement>> cases{
        {"status.model", Placement::CommandLeft},    {"fs.directory", Placement::CommandLeft},
        {"status.sending", Placement::CommandRight}, {"goals.progress", Placement::CommandRight},
        {"core.tasks", Placement::StatusLeft},       {"skill.loaded", Placement::StatusRight},
        {"status.context", Placement::StatusRight},  {"status.speed", Placement::StatusRight},
        {"status.cost", Placement::StatusRight},     {"mcp.github", Placement::StatusRight},
        {"Core.Tasks", Placement::StatusRight},      {"core.tasks ", Placement::StatusRight},
    };
    for (const auto& [name, placement] : cases)
        EXPECT_EQ(status::placement(name), placement) << name;

    Fixture fixture;
    fixture.install({"core.tasks", "mcp.github", "status.model"});
    auto list = fixture.widgets.lock();
    ASSERT_EQ(list->widgets.size(), 3u);
    EXPECT_EQ(list->widgets[0].first, Placement::StatusLeft);
    EXPECT_EQ(list->widgets[1].first, Placement::StatusRight);
    EXPECT_EQ(list->widgets[2].first, Placement::CommandLeft);
}

TEST(Status, FeedsEachEventOnceUntilReset) {
    Fixture fixture;
    fixture.install({"a", "b"});
    // Installing marks a change too. It is taken here so that the next check can only see the one
    // made by `sync`.
    EXPECT_TRUE(fixture.take_changed());
    auto session = session_of(2);
    fixture.status.sync(session);
    // The order is event by event, and within an event widget by widget in the order of
    // installation.
    EXPECT_EQ(*fixture.log, (std::vector<Fed>{{"a", 0, epoch + 10s, false},
                                              {"b", 0, epoch + 10s, false},
                                              {"a", 1, epoch + 11s, false},
                                              {"b", 1, epoch + 11s, false}}));
    EXPECT_TRUE(fixture.take_changed());

    fixture.log->clear();
    // With nothing new in the session, no widget is fed and no change is marked.
    fixture.status.sync(session);
    EXPECT_TRUE(fixture.log->empty());
    EXPECT_FALSE(fixture.take_changed());

    session.events.emplace_back(epoch + 20s, Event::Interrupt{});
    fixture.status.sync(session);
    EXPECT_EQ(*fixture.log,
              (std::vector<Fed>{{"a", 2, epoch + 20s, true}, {"b", 2, epoch + 20s, true}}));

    fixture.log->clear();
    // The new widget starts from the first event: three entries for "c" alone, with none from the
    // widgets it replaced.
    fixture.install({"c"});
    EXPECT_EQ(fixture.status.fed(), 0u);
    fixture.status.sync(session);
    EXPECT_EQ(fixture.log->size(), 3u);
    EXPECT_EQ(fixture.status.fed(), 3u);
}

TEST(Status, RestoreFeedsOneInterruptAfterTheEvents) {
    struct Case {
        std::size_t events;
        // It is the last event's time, 11s for two events, or the session's creation time, 1s,
        // when there are no events.
        core::Time time;  // of the interruption
    };
    for (const auto& [events, time] : {Case{2, epoch + 11s}, Case{0, epoch + 1s}}) {
        SCOPED_TRACE(events);
        Fixture fixture;
        fixture.install({"a"});
        auto session = session_of(events);
        fixture.status.restore(session);
        ASSERT_EQ(fixture.log->size(), events + 1);
        EXPECT_EQ(fixture.log->back(), (Fed{"a", events, time, true}));
        // The interruption was fed at the position after the last event but isn't counted. With
        // two events its index is 2 and `fed()` stays 2, so the next real event gets index 2 as
        // well.
        EXPECT_EQ(fixture.status.fed(), events);

        // The interruption belongs to no session: the next event is fed at its own position.
        fixture.log->clear();
        session.events.emplace_back(epoch + 30s, Event::ToolStart{"next"});
        fixture.status.sync(session);
        EXPECT_EQ(*fixture.log, (std::vector<Fed>{{"a", events, epoch + 30s, false}}));
    }
}

}  // namespace
}  // namespace korvel::interactive::status
