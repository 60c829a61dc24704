/*
 * Waits for the tab's record to reach a wanted state, and takes the Mark that separates before
 * from after. until() is the shared loop to which wait_navigation(), loaded() and settle() give
 * their tests; follow() builds on wait_navigation(). mark() has to run before the action, since
 * later calls compare counters with it. Running out of time is an empty value from until(), and
 * its callers decide what that means.
 */
#include <algorithm>

#include <fmt/format.h>

#include "core/result.hpp"
#include "extensions/browser/src/page.hpp"

namespace browser::page {

namespace {

// The longest single sleep. Elapsed quiet time does not change the state, so it is noticed only by
// testing again.
constexpr std::chrono::milliseconds slice{25};

}  // namespace

template <class T, class Test>
std::expected<std::optional<T>, std::string> Page::until(Clock::time_point deadline, Test test) {
    for (;;) {
        auto reached = running_->state->wait(
            std::min(deadline, Clock::now() + slice),
            [&](state::Inner& inner) -> std::optional<T> {
                state::Tab* found = inner.tab(number_);
                if (!found) return std::nullopt;
                return test(inner, *found);
            },
            std::optional<T>());
        // A value that was reached wins over a cancellation or deadline that came in the meantime.
        if (reached) return reached;
        // The empty callback is there for tab()'s lookup alone, whose error ends the wait once the
        // tab cannot be used.
        TRY_VOID(tab([](state::Tab&) {}));
        if (control_.cancelled()) return std::unexpected(browser::interrupted());
        if (Clock::now() >= deadline) return std::optional<T>();
    }
}

std::expected<Mark, std::string> Page::mark() {
    // One hold of the lock covers the fields, so counters and tab numbers describe the same
    // moment.
    auto guard = running_->state->lock();
    auto found = TRY(find(*guard));
    Mark mark{.url = found->url, .navigations = found->navigations};
    mark.sequence = guard->sequence;
    mark.downloads = guard->downloads.size();
    for (const state::Tab& tab : guard->tabs)
        mark.last_tab = std::max(mark.last_tab, tab.number);
    return mark;
}

std::expected<Navigation, std::string> Page::wait_navigation(const Mark& mark,
                                                             std::string_view event,
                                                             Clock::time_point deadline) {
    auto reached = TRY(until<Navigation>(
        deadline, [&](state::Inner& inner, state::Tab& tab) -> std::optional<Navigation> {
            if (tab.dialog) return Navigation::Dialog;
            // Once a commit is counted, only the lifecycle event or a dialog ends the wait; URL
            // and downloads no longer matter.
            if (tab.navigations > mark.navigations) {
                if (event == "commit" || tab.lifecycle.contains(std::string(event)))
                    return Navigation::Reached;
                return std::nullopt;
            }
            // A load under way may still commit, so URL and downloads are not judged yet.
            if (tab.loading) return std::nullopt;
            // A navigation within the document changes the URL without counting.
            if (tab.url != mark.url) return Navigation::Reached;
            if (inner.downloads.size() > mark.downloads) return Navigation::Download;
            return std::nullopt;
        }));
    if (reached) return *reached;
    // With the mark at 3 navigations, a count of 4 without the event gives Loading, while a count
    // still at 3 is an error.
    bool navigated = TRY(tab([&](state::Tab& tab) { return tab.navigations > mark.navigations; }));
    if (navigated) return Navigation::Loading;
    return std::unexpected(std::string("the page did not navigate in time"));
}

std::expected<void, std::string> Page::follow(const Mark& mark, Clock::time_point deadline) {
    // A navigation that has begun but not committed.
    bool begun = TRY(
        tab([&](state::Tab& tab) { return tab.navigations == mark.navigations && tab.loading; }));
    // The outcome is dropped, so a slow load does not fail the action that began it.
    if (begun) (void)wait_navigation(mark, "DOMContentLoaded", deadline);
    return {};
}

std::expected<void, std::string> Page::loaded() {
    auto deadline = Clock::now() + running_->load_wait;
    // Running out of time is no error here: refresh() then reads whatever the page has by now.
    TRY_VOID(until<bool>(deadline, [](state::Inner&, state::Tab& tab) -> std::optional<bool> {
        if (!tab.loading || tab.dialog) return true;
        return std::nullopt;
    }));
    return refresh();
}

std::expected<bool, std::string> Page::settle(Clock::duration longest) {
    auto start = Clock::now();
    auto quiet = std::chrono::duration_cast<Clock::duration>(running_->quiet);
    auto reached = TRY(
        until<bool>(start + longest, [&](state::Inner&, state::Tab& tab) -> std::optional<bool> {
            if (tab.dialog) return true;
            if (tab.loading || !tab.inflight.empty()) return std::nullopt;
            // Quiet counts from the later of the last activity and this call. With a quiet time of
            // 500 ms, a tab idle for a minute still waits 500 ms, which leaves a preceding action
            // time to start requests.
            if (Clock::now() - std::max(tab.activity, start) >= quiet) return true;
            return std::nullopt;
        }));
    return reached.has_value();
}

}  // namespace browser::page
