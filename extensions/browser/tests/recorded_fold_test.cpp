// The fold over the events of one real chromium run (recorded by korvel_browser_record).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <future>
#include <set>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "extensions/browser/src/state.hpp"

namespace {

using namespace std::chrono_literals;
using namespace browser::state;
using browser::protocol::Event;

// A file that cannot be opened gives an empty list, which `SetUp` of the fixture below turns into
// a failure. Events without parameters get a null value, those without a session an empty
// optional.
std::vector<Event> recorded() {
    std::ifstream file(std::string(KORVEL_BROWSER_FIXTURES) + "/events.jsonl");
    std::vector<Event> events;
    for (std::string line; std::getline(file, line);) {
        auto value = core::json::to_value(core::json::parse(line).root);
        Event event{value["method"], std::nullopt, value.value("params", nlohmann::json())};
        if (value.contains("sessionId")) event.session = value["sessionId"];
        events.push_back(std::move(event));
    }
    return events;
}

// The method is checked first because the constant lookup of `request` and `url` requires both
// keys to be there, which holds for this event but not for others.
bool is_data_request(const Event& event) {
    return event.method == "Network.requestWillBeSent" &&
           event.params["request"]["url"].get<std::string>().starts_with("data:");
}

// The events up to the first closed tab, while all three tabs are open.
std::vector<Event> before_closing(const std::vector<Event>& events) {
    // Page targets attached so far. The recorder detaches from workers and the like early in the
    // run, and without this set such an event would end the range too soon.
    std::set<std::string> pages;
    // The predicate collects as it goes, so it depends on `find_if` visiting the events once and
    // in order.
    auto end = std::find_if(events.begin(), events.end(), [&](const Event& e) {
        const auto& params = e.params;
        if (e.method == "Target.attachedToTarget" && params["targetInfo"]["type"] == "page")
            pages.insert(params["targetInfo"]["targetId"].get<std::string>());
        // A detachment without a target id reads as an empty string, which is not among the pages,
        // and so does not end the range.
        return (e.method == "Target.detachedFromTarget" || e.method == "Target.targetDestroyed") &&
               pages.contains(params.value("targetId", ""));
    });
    return {events.begin(), end};
}

std::vector<std::uint32_t> numbers(const Inner& inner) {
    std::vector<std::uint32_t> out;
    for (const auto& tab : inner.tabs)
        out.push_back(tab.number);
    return out;
}

struct Recorded : ::testing::Test {
    std::vector<Event> events = recorded();
    // A fatal failure here keeps the test's body from running, so the tests can count on a full
    // list.
    void SetUp() override { ASSERT_GT(events.size(), 100u) << "the fixture is missing"; }
};

TEST_F(Recorded, TabsAreNumberedInAttachOrderAndNeverReused) {
    Inner inner;
    bool all_closed = false;
    std::vector<std::uint32_t> most;
    for (const auto& event : events) {
        inner.apply(event);
        // The strict comparison keeps the first numbering seen at the highest count of tabs.
        if (inner.tabs.size() > most.size()) most = numbers(inner);
        // The fold also has no tabs at the very start, so an empty list counts only after three
        // were open.
        if (most.size() == 3 && inner.tabs.empty()) all_closed = true;
    }
    EXPECT_EQ(most, (std::vector<std::uint32_t>{1, 2, 3}));
    EXPECT_TRUE(all_closed);
    // The tab opened after the closing gets 4, although 1 to 3 are free again.
    EXPECT_EQ(numbers(inner), (std::vector<std::uint32_t>{4}));
    EXPECT_EQ(inner.current, 4u);
}

TEST_F(Recorded, ThePageAndItsPopups) {
    Inner inner;
    bool saw_dialog = false;
    for (const auto& event : before_closing(events)) {
        inner.apply(event);
        // The dialog exists only between its opening and its answer, so it has to be looked for
        // after each event; by the end of the range it must be gone.
        if (Tab* first = inner.tab(1); first && first->dialog) {
            EXPECT_EQ(first->dialog->message, "hello");
            EXPECT_EQ(first->dialog->type, "alert");
            saw_dialog = true;
        }
    }
    EXPECT_TRUE(saw_dialog);
    ASSERT_EQ(numbers(inner), (std::vector<std::uint32_t>{1, 2, 3}));
    const Tab& page = *inner.tab(1);
    EXPECT_FALSE(page.dialog);
    EXPECT_TRUE(page.url.starts_with("http://127.0.0.1:")) << page.url;
    EXPECT_EQ(page.document_status, 200);
    EXPECT_TRUE(page.lifecycle.contains("load")) << "the page loaded";
    for (std::uint32_t popup : {2u, 3u})
        EXPECT_EQ(inner.tab(popup)->opener_id, page.target_id);

    // Compares the level and only the start of the text, so "e" accepts any error entry that
    // begins with that letter.
    auto has = [&](Level level, std::string_view start) {
        return std::any_of(page.entries.begin(), page.entries.end(), [&](const Entry& entry) {
            return entry.level == level && entry.text.starts_with(start);
        });
    };
    // Objects come as references with a description, not by value.
    EXPECT_TRUE(has(Level::Info, "a 1 Object"));
    EXPECT_TRUE(has(Level::Debug, "d"));
    EXPECT_TRUE(has(Level::Warning, "w"));
    EXPECT_TRUE(has(Level::Error, "e"));
    // A failed `console.assert` and, below, an uncaught exception are both entries of level Error.
    EXPECT_TRUE(has(Level::Error, "assertion"));
    EXPECT_TRUE(has(Level::Error, "Error: boom"));

    // Points into `page.requests`, which stays unchanged from here on.
    std::vector<const Request*> redirects;
    for (const auto& request : page.requests) {
        if (request.url.find("/redirect/") != std::string::npos) redirects.push_back(&request);
        // Port 1 is one that the browser refuses to contact, so the request fails without a
        // connection.
        if (request.url.find("/refused") != std::string::npos) {
            EXPECT_EQ(request.error, "net::ERR_UNSAFE_PORT");
        }
        EXPECT_FALSE(request.url.starts_with("data:"));
    }
    ASSERT_EQ(redirects.size(), 3u);
    // DevTools gives all hops of a redirect the same request id. The fold must keep one entry for
    // each hop and not overwrite the earlier one: 302, 302, then 200.
    EXPECT_EQ(redirects[0]->id, redirects[2]->id);
    EXPECT_EQ(redirects[1]->id, redirects[2]->id);
    EXPECT_EQ(redirects[0]->status, 302);
    EXPECT_EQ(redirects[1]->status, 302);
    EXPECT_EQ(redirects[2]->status, 200);
    for (auto* request : redirects)
        EXPECT_TRUE(request->finished);
    EXPECT_TRUE(redirects[2]->size.has_value()) << "only the last one finished loading";
    EXPECT_FALSE(redirects[1]->size.has_value());

    ASSERT_EQ(inner.downloads.size(), 1u);
    EXPECT_EQ(inner.downloads[0].suggested_name, "notes.txt");
    EXPECT_EQ(inner.downloads[0].state, "completed");
    EXPECT_EQ(inner.downloads[0].received, 4096u);
}

TEST_F(Recorded, DataRequestsLeaveTheSequenceAlone) {
    auto opened = before_closing(events);
    // Without a data: request in the recording, both folds below would see the same events and the
    // comparison would prove nothing.
    ASSERT_TRUE(std::any_of(opened.begin(), opened.end(), is_data_request))
        << "the run made a data: request";
    std::vector<Event> without;
    // Only the events that start such a request are left out. Any later events with its id stay in
    // both lists, so the fold has to cope with an id it did not record.
    std::copy_if(opened.begin(), opened.end(), std::back_inserter(without),
                 [](const Event& e) { return !is_data_request(e); });
    Inner all, some;
    for (const auto& event : opened)
        all.apply(event);
    for (const auto& event : without)
        some.apply(event);
    EXPECT_EQ(all.sequence, some.sequence);
    ASSERT_EQ(all.tabs.size(), some.tabs.size());
    for (std::size_t i = 0; i < all.tabs.size(); ++i) {
        EXPECT_EQ(all.tabs[i].requests.size(), some.tabs[i].requests.size());
        EXPECT_EQ(all.tabs[i].inflight, some.tabs[i].inflight);
    }
}

TEST_F(Recorded, EveryEventWakesTheWaiters) {
    // One state takes in the whole recording, so each event meets the tabs and requests left by
    // those before it.
    State state;
    for (const auto& event : events) {
        std::promise<void> entered;
        std::atomic<bool> applied = false;
        bool first = true;
        auto waiter = std::async(std::launch::async, [&] {
            return state.wait(
                Clock::now() + 10s,
                [&](Inner&) -> std::optional<bool> {
                    // The predicate runs again after each wake, but a promise can be set only
                    // once; a second `set_value` would throw.
                    if (std::exchange(first, false)) entered.set_value();
                    if (applied) return true;
                    return std::nullopt;
                },
                false);
        });
        // Makes sure the waiter has looked once and found nothing before the event is applied.
        // Otherwise it could see `applied` on its first look and succeed without being woken.
        entered.get_future().wait();
        // The waiter holds the lock until it waits; `apply` takes it, so it notifies a waiter.
        applied = true;
        state.apply(event);
        ASSERT_TRUE(waiter.get()) << event.method << " woke nobody";
    }
}

}  // namespace
