/*
 * Checks when widgets are refreshed, what they show in each placement, and how a command context
 * keeps its requests. A Sources gets widgets in two ways: push hands one over, while share links a
 * Widgets list that the test can still change afterwards through its lock. Walking them with each
 * visits every widget but refreshes only stale ones, so the tests count updates and visits
 * separately. A Probe stands in where the count or the shown spans matter.
 */
#include "tui/src/widget.hpp"

#include <gtest/gtest.h>

#include "tui/src/command.hpp"

namespace tui::widget {
namespace {

// Counts its updates; shows what it is told to.
class Probe : public Widget {
  public:
    Probe(int* updates, core::Spans view) : updates_(updates), view_(std::move(view)) {}
    core::Spans render() const override { return view_; }
    core::extension::widget::WidgetInfo info() const override { return {"probe", ""}; }
    void feed(const core::session::Event&) override {}
    void update(const core::client::State&) override { ++*updates_; }

  private:
    // Points at a counter in the test's own frame, since the Probe itself is moved out of reach
    // into a Sources or a list. The counter must outlive the Probe.
    int* updates_;
    core::Spans view_;
};

TEST(SourcesTest, UpdatesOnlyWhatIsStale) {
    int own = 0, shared = 0, other = 0;
    Sources sources;
    sources.push(Placement::CommandLeft, std::make_unique<Probe>(&own, core::Spans{}));
    Widgets list, quiet;
    list.lock()->widgets.emplace_back(Placement::StatusLeft,
                                      std::make_unique<Probe>(&shared, core::Spans{}));
    quiet.lock()->widgets.emplace_back(Placement::StatusRight,
                                       std::make_unique<Probe>(&other, core::Spans{}));
    sources.share(list);
    sources.share(quiet);
    core::client::State state;
    int visited = 0;
    auto count = [&](Placement, Widget&) { ++visited; };
    sources.each(state, count);
    EXPECT_EQ(std::tie(own, shared, other, visited), std::make_tuple(1, 1, 1, 3));
    // The state equals the one from the previous pass, so the visits go from 3 to 6 while the
    // update counts stay at 1.
    sources.each(state, count);  // nothing changed: only the visit
    EXPECT_EQ(std::tie(own, shared, other, visited), std::make_tuple(1, 1, 1, 6));
    // The flag belongs to one list: shared goes from 1 to 2, while the pushed widget and the quiet
    // list keep their 1. The pass also clears the flag, or the list would be refreshed again on
    // each later pass.
    list.lock()->changed = true;
    sources.each(state, count);
    EXPECT_EQ(std::tie(own, shared, other), std::make_tuple(1, 2, 1));
    EXPECT_FALSE(list.lock()->changed);
    // A changed state makes every widget stale, whichever way it was added: (1, 2, 1) becomes (2,
    // 3, 2).
    state.mode = "plan";
    sources.each(state, count);
    EXPECT_EQ(std::tie(own, shared, other), std::make_tuple(2, 3, 2));
}

TEST(SourcesTest, RendersByPlacementAndTellsWhatAnimates) {
    int updates = 0;
    auto now = std::chrono::system_clock::now();
    // An elapsed time without an end is still running and has to be redrawn; with an end, even one
    // equal to its start, it stands still.
    core::Spans running{core::Span::Elapsed{{}, now, std::nullopt}};
    core::Spans ended{core::Span::Elapsed{{}, now, now}};
    struct Case {
        core::Spans view;
        bool spinning;
    };
    for (auto& test : std::vector<Case>{{running, true},
                                        {ended, false},
                                        {{core::Span::Spinner{}}, true},
                                        {{core::Span::text("x")}, false}}) {
        Sources sources;
        sources.push(Placement::StatusRight, std::make_unique<Probe>(&updates, test.view));
        EXPECT_EQ(sources.spinning({}), test.spinning);
    }
    Sources sources;
    sources.push(Placement::CommandLeft, from_fn("mode", [](const core::client::State& state) {
                     return core::Spans{core::Span::text(state.mode)};
                 }));
    sources.push(Placement::CommandRight, std::make_unique<Probe>(&updates, running));
    core::client::State state;
    state.mode = "build";
    EXPECT_EQ(sources.render(Placement::CommandLeft, state),
              std::vector<core::Spans>{{core::Span::text("build")}});
    // A placement without widgets gives an empty vector, not one holding empty spans.
    EXPECT_EQ(sources.render(Placement::StatusLeft, state), std::vector<core::Spans>{});
}

TEST(ContextTest, TheLastRequestOfEachKindHolds) {
    std::vector<command::CommandInfo> infos;
    core::client::State state;
    command::Context context{std::nullopt, std::nullopt, infos, state, std::nullopt};
    context.show({core::Span::text("one")});
    context.show({core::Span::text("two")});
    int which = 0;
    // Handlers are stored, not called: which stays 0 until the kept one is run by hand below, and
    // the first is dropped unrun.
    context.reply([&](reply::Reply) { which = 1; });
    context.reply([&](reply::Reply) { which = 2; });
    EXPECT_EQ(context.view, (core::Spans{core::Span::text("two")}));
    auto [tx, rx] = core::channel<event::Event>();
    (*context.handler)(reply::Reply(tx, std::make_shared<std::atomic<bool>>(false), 1));
    EXPECT_EQ(which, 2);
}

}  // namespace
}  // namespace tui::widget
