/*
 * Gives a call exclusive use of one browser tab and sends DevTools commands to that tab's session.
 * `acquire` marks the tab busy in the shared state, and the destructor clears the mark and wakes
 * the waiters. Commands go through `call`, or through `reply_unblocked`, which also ends on a
 * dialog, a cancellation or a deadline. Waits are cut into short slices so that these conditions
 * are noticed soon.
 */
#include "extensions/browser/src/page.hpp"

#include <fmt/format.h>

namespace browser::page {

namespace {

constexpr std::chrono::milliseconds slice{25};
constexpr std::chrono::seconds claim_limit{120};

}  // namespace

std::string dialog_opened() {
    return "a dialog opened";
}

Page::Page(std::shared_ptr<browser::Running> running, browser::Control control,
           std::uint32_t number, std::string session_id, std::string target_id)
    : running_(std::move(running)),
      control_(std::move(control)),
      number_(number),
      session_id_(std::move(session_id)),
      target_id_(std::move(target_id)) {}

// Handing over `held_` leaves one object responsible for the busy mark; otherwise the destructor
// of the emptied object would free the tab while the new one still uses it.
Page::Page(Page&& other) noexcept
    : running_(other.running_),
      control_(other.control_),
      number_(other.number_),
      session_id_(std::move(other.session_id_)),
      target_id_(std::move(other.target_id_)),
      held_(std::exchange(other.held_, false)),
      unacknowledged_(std::exchange(other.unacknowledged_, 0)) {}

Page::~Page() {
    if (!held_) return;
    {
        // The inner block releases the lock before `notify`, so a woken waiter need not wait for
        // it. The tab may have been closed meanwhile, hence the null test.
        auto guard = running_->state->lock();
        if (state::Tab* tab = guard->tab(number_)) tab->busy = false;
    }
    running_->state->notify();
}

std::expected<Page, std::string> Page::acquire(std::shared_ptr<browser::Running> running,
                                               std::uint32_t tab, browser::Control control) {
    struct Claimed {
        std::string session_id;
        std::string target_id;
    };
    using Outcome = std::expected<Claimed, std::string>;
    auto deadline = Clock::now() + claim_limit;
    for (;;) {
        // The result has two layers: an empty optional means the tab is still busy, while an error
        // inside it means the tab does not exist and ends the wait at once.
        auto outcome = running->state->wait(
            std::min(deadline, Clock::now() + slice),
            [&](state::Inner& inner) -> std::optional<Outcome> {
                state::Tab* found = inner.tab(tab);
                if (!found)
                    return std::unexpected(fmt::format(
                        "tab {} does not exist; list the open tabs with browser_tabs", tab));
                if (found->busy) return std::nullopt;
                // Set in the same callback that tested it, so that two waiting calls cannot both
                // claim the tab. The ids are copied out here for use after the callback.
                found->busy = true;
                return Claimed{found->session_id, found->target_id};
            },
            std::optional<Outcome>());
        if (outcome) {
            if (!*outcome) return std::unexpected(std::move(*outcome).error());
            return Page(std::move(running), std::move(control), tab,
                        std::move((*outcome)->session_id), std::move((*outcome)->target_id));
        }
        // Tested after the attempt, so a tab that becomes free at the last moment is still claimed
        // rather than reported as busy.
        if (Clock::now() >= deadline)
            return std::unexpected(fmt::format("another call is still acting on tab {}", tab));
        if (control.cancelled()) return std::unexpected(browser::interrupted());
    }
}

// Looks the tab up anew by number, since it can close or crash while this page is held. The
// pointer leads into the shared state and should not be kept beyond the caller's access to
// `inner`.
std::expected<state::Tab*, std::string> Page::find(state::Inner& inner) const {
    state::Tab* tab = inner.tab(number_);
    if (!tab) return std::unexpected(fmt::format("tab {} was closed", number_));
    if (tab->crashed)
        return std::unexpected(fmt::format(
            "the page of tab {} crashed; close the tab with browser_tabs and open the page in a "
            "new one",
            number_));
    return tab;
}

std::expected<nlohmann::json, std::string> Page::call(std::string_view method,
                                                      const nlohmann::json& params) {
    auto reply = running_->connection->call(method, params, session_id_);
    if (!reply) return std::unexpected(reply.error().render());
    return std::move(*reply);
}

std::expected<Unblocked, std::string> Page::call_unblocked(std::string_view method,
                                                           const nlohmann::json& params,
                                                           Clock::time_point deadline) {
    auto reply = TRY(reply_unblocked(method, params, deadline));
    // An empty reply means the deadline passed; a dialog arrives as a value and is no error here.
    if (!reply)
        return std::unexpected(fmt::format(
            "the page of tab {} did not handle `{}` in time: it is busy, perhaps in a script that "
            "does not end; close the tab with browser_tabs and open the page in a new one",
            number_, method));
    return std::move(*reply);
}

// Returns the reply, or `DialogOpened`, or an empty optional at the deadline. Errors are left for
// a failed command, a closed connection or a cancellation.
std::expected<std::optional<Unblocked>, std::string> Page::reply_unblocked(
    std::string_view method, const nlohmann::json& params, Clock::time_point deadline) {
    auto receiver = running_->connection->send(method, params, session_id_);
    if (!receiver) return std::unexpected(receiver.error().render());
    for (;;) {
        auto reply = receiver->recv_for(slice);
        if (reply) {
            if (!*reply) return std::unexpected(fmt::format("{}: {}", method, reply->error()));
            return Unblocked(std::move(**reply));
        }
        // Any other receive error means only that the slice ran out, so the checks below run and
        // the wait goes on.
        if (reply.error() == core::RecvError::Closed) return std::unexpected(protocol::closed());
        auto open = TRY(dialog());
        // An open dialog holds up the page's scripts, so the reply might not come until it is
        // answered. Returning now lets the caller deal with the dialog.
        if (open) return Unblocked(DialogOpened{});
        if (control_.cancelled()) return std::unexpected(browser::interrupted());
        if (Clock::now() >= deadline) return std::nullopt;
    }
}

std::expected<std::optional<state::Dialog>, std::string> Page::dialog() {
    return tab([](state::Tab& tab) { return tab.dialog; });
}

// Fails while a dialog is open, quoting its message and naming the step that closes it.
std::expected<void, std::string> Page::ensure_no_dialog() {
    auto open = TRY(dialog());
    if (!open) return {};
    return std::unexpected(fmt::format(
        "{} dialog is open with the message {}; accept or dismiss it with a `dialog` step of "
        "browser_act first",
        a_dialog(open->type), debug_string(open->message)));
}

}  // namespace browser::page
