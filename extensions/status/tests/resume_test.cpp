/*
 * Plays one merged session to a live set of widgets while writing it to a local store, then loads
 * it back and plays it to a second set. Both sets must render alike, so whatever the widgets draw
 * on has to survive the store.
 */
#include <memory>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/status/src/status.hpp"
#include "extensions/status/tests/events.hpp"
#include "stores/local/local.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using core::extension::widget::Widget;
using namespace status_test;

// Asks for the extension anew on each call and keeps its widgets in item order, which the expected
// strings at the end rely on. Items of another kind, such as a command, are passed over.
std::vector<std::shared_ptr<Widget>> widgets() {
    std::vector<std::shared_ptr<Widget>> out;
    for (auto& item : status::Status::extension().items)
        if (auto* widget = std::get_if<std::shared_ptr<Widget>>(&item.kind)) out.push_back(*widget);
    return out;
}

std::vector<std::string> rendered(const std::vector<std::shared_ptr<Widget>>& list) {
    std::vector<std::string> out;
    for (const auto& widget : list)
        out.push_back(styled(widget->render()));
    return out;
}

// One session of every kind of fixture, its positions and times carried over.
core::session::Session mixed() {
    core::session::Session session;
    int offset = 0;
    for (const char* name : {"errored.jsonl", "tasks.jsonl", "title.jsonl", "rollback.jsonl"}) {
        auto part = fixture(name);
        std::size_t base = session.events.size();
        for (auto& [time, event] : part.events) {
            // `to` counts from the start of its own fixture, so it moves by the events merged
            // before it: with 10 ahead, a rollback to 3 becomes 13. This has to happen before the
            // event is moved away below.
            if (auto* rollback = std::get_if<core::session::Event::Rollback>(&event.kind))
                rollback->to += base;
            session.events.emplace_back(time + std::chrono::seconds(offset), std::move(event));
        }
        // The four fixtures are shifted by 0, 100, 200 and 300 seconds.
        offset += 100;
    }
    return session;
}

TEST(ResumedSession, WidgetsFedFromTheStoreShowWhatTheLiveOnesShowed) {
    local::testing::TempDir folder;
    auto store = local::Local::open(folder.path() / "korvel.db").value();
    auto session = store.create_session().value();
    auto live = widgets();
    auto events = mixed().events;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const auto& [time, event] = events[i];
        ASSERT_TRUE(store.append_event(session.id, time, event));
        for (const auto& widget : live)
            widget->feed(i, time, event);
    }

    auto loaded = store.load_session(session.id).value();
    ASSERT_TRUE(loaded);
    auto resumed = widgets();
    for (std::size_t i = 0; i < loaded->events.size(); ++i)
        for (const auto& widget : resumed)
            widget->feed(i, loaded->events[i].first, loaded->events[i].second);

    auto shown = rendered(live);
    EXPECT_EQ(rendered(resumed), shown);
    // Compared with literal values as well, since two sets that both showed nothing would also be
    // equal.
    EXPECT_EQ(shown, (std::vector<std::string>{"{cyan|anthropic}{gray|/}{white bold|opus}{gray|:}"
                                               "{magenta|high}",
                                               "1.1K (1%)", "1000 tok/s", "$3.05+", "{gray|↑}"}));
}

}  // namespace
