/*
 * Leads the user through a browser login and returns what came back: the redirect caught by a
 * local listener, or a URL pasted by hand. `redirect` finds where the authorization URL sends the
 * browser; if that is a plain HTTP address on this machine, a listener waits there on a detached
 * thread and answers through a channel. `exchange` runs the interactive console, and `read` is the
 * plain form, used without a console or after it failed. An empty string means that no answer
 * came, and `cancelled` tells whether the user gave up at the console.
 */
#include "bin/auth/authorize.hpp"

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <memory>
#include <thread>
#include <variant>

#include "bin/auth/listener.hpp"
#include "bin/console/console.hpp"
#include "bin/console/prompt/edit.hpp"
#include "bin/console/prompt/inline.hpp"
#include "bin/console/prompt/line.hpp"
#include "bin/console/prompt/prompt.hpp"
#include "bin/console/prompt/spinner.hpp"
#include "bin/console/prompt/terminal.hpp"
#include "core/channel.hpp"
#include "core/text.hpp"
#include "platform/opener.hpp"
#include "platform/terminal.hpp"
#include "providers/openai/url.hpp"

namespace korvel::auth::authorize {

namespace {

namespace prompt = console::prompt;
using namespace console::style;
using Clock = std::chrono::steady_clock;

// What became of the last attempt to open the URL: `Closed` until the first one, then the result
// of the latest.
enum class Browser { Closed, Opened, Failed };

std::string outcome(std::string_view mark, const Style& style, std::string_view message,
                    std::size_t width) {
    auto row = prompt::line::Line::for_width(width);
    row.push(mark, style).push(fmt::format(" {}", message));
    return row.text();
}

// The plain exchange: the URL on standard error, the answer from the listener or a line of
// standard input.
std::string read(const std::string& url, bool listening, core::Sender<std::string> sender,
                 core::Receiver<std::string>& receiver) {
    (void)prompt::terminal::write(fmt::format(
        "Open this URL in a browser to log in:\n\n{}\n\n{}", core::text::escape_controls(url),
        listening ? "Waiting for the browser, or paste the URL it was redirected to:\n"
                  : "Paste the URL the browser was redirected to:\n"));
    // Shared between this function and the thread below, which may still be reading when this one
    // returns; the reader lives until both let go of it.
    std::shared_ptr<platform::terminal::Reader> reader;
    if (auto opened = platform::terminal::Reader::open()) reader = std::move(*opened);
    if (reader) {
        // Detached because the thread may be blocked on input when the listener answers first, and
        // joining it would hold up the login. A blank line or the end of input sends nothing; the
        // thread then ends and its sender goes with it.
        std::thread([reader, sender = std::move(sender)] {
            // An exception that left the thread's function would end the whole program.
            try {
                auto line = console::read_line(*reader, "\n", 16 * 1024 * 1024);
                if (line && !core::text::is_blank(*line)) sender.send(std::move(*line));
            } catch (const std::exception& e) {
                std::fprintf(stderr, "Warning: reading the redirect URL failed: %s\n", e.what());
            }
        }).detach();
    } else {
        // The local takes the sender over and destroys it at the end of this block. Kept until the
        // return, it would leave the receiver waiting for a line that nobody can send.
        auto unused = std::move(sender);  // no line can come: only the listener may answer
    }
    // Waits for the first answer from either side. When no sender is left there is none, and the
    // result is empty.
    auto answer = receiver.recv();
    // The reader must not take a line meant for a later prompt.
    if (reader) reader->stop();
    return answer.value_or("");
}

std::string waiting_row(bool listening, Browser browser, Clock::time_point started,
                        std::size_t width) {
    auto row = prompt::line::Line::for_width(width);
    if (listening) {
        // The frame follows from the time passed, not from the number of redraws, so keystrokes do
        // not speed the spinner up.
        auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
        row.push(prompt::spinner::frame(elapsed), colored(accent))
            .push(" Waiting for the browser…");
    } else {
        row.push("?", colored_bold(accent))
            .push(" Paste the URL the browser was redirected to", bold);
    }
    std::string state = browser == Browser::Closed ? "enter opens the URL"
                        : browser == Browser::Opened
                            ? "URL opened"
                            : fmt::format("`{}` cannot run", platform::opener::program);
    row.push(fmt::format("  {} · or paste the redirect URL · esc cancels", state), dim);
    return row.text();
}

std::string typing_row(const std::string& text, std::size_t width) {
    auto row = prompt::line::Line::for_width(width);
    row.push("?", colored_bold(accent)).push(" Redirect URL  ", bold);
    // One column is set aside for the cursor, drawn as a reversed space: a room of 20 leaves 19
    // for the text. The test keeps the unsigned value from wrapping round when the row is already
    // full.
    std::size_t room = row.room() > 0 ? row.room() - 1 : 0;
    row.push(prompt::line::tail(text, room)).push(" ", Style{.reverse = true});
    return row.text();
}

// Wraps the answer so that an empty one, given on cancelling, differs from nullopt, which sends
// the caller on to `read`.
struct Ended {
    std::string answer;
};

// The console exchange, which opens the browser at `opened`; none when the console failed and
// pasting goes on without it.
std::optional<Ended> exchange(const std::string& opened, bool& cancelled, bool listening,
                              core::Receiver<std::string>& receiver) {
    using tui::event::KeyCode;
    auto terminal = prompt::terminal::Terminal::enable();
    if (!terminal) {
        (void)prompt::terminal::write(fmt::format("{}\n", prompt::error(terminal.error())));
        return std::nullopt;
    }
    // Measured once, so all rows of this exchange are fitted to the width at its start.
    std::size_t width = terminal->size().columns;
    auto started = Clock::now();
    prompt::inplace::Inline drawn;
    std::string text;
    Browser browser = Browser::Closed;
    // Replaces the drawn row by a final one and wraps the answer; if that fails, the error is
    // printed and the result is nullopt, as for the other console failures.
    auto finish = [&](std::string row, std::string answer) -> std::optional<Ended> {
        if (auto done = drawn.finish({std::move(row)}); !done) {
            (void)prompt::terminal::write(fmt::format("{}\n", prompt::error(done.error())));
            return std::nullopt;
        }
        return Ended{std::move(answer)};
    };
    // Each round draws, looks for a caught redirect without blocking, and then reads events, so a
    // redirect that arrives during the read is noticed in the next round.
    for (;;) {
        auto drawing = drawn.draw({text.empty() ? waiting_row(listening, browser, started, width)
                                                : typing_row(text, width)});
        if (!drawing) {
            (void)prompt::terminal::write(fmt::format("{}\n", prompt::error(drawing.error())));
            return std::nullopt;
        }
        if (listening) {
            if (auto caught = receiver.try_recv())
                return finish(outcome("✔", colored(success), "Authorized in the browser", width),
                              std::move(*caught));
        }
        auto events = terminal->read();
        if (!events) {
            (void)prompt::terminal::write(fmt::format("{}\n", prompt::error(events.error())));
            return std::nullopt;
        }
        for (const auto& event : *events) {
            bool enter = false, cancel = false;
            if (const auto* paste = std::get_if<tui::event::Paste>(&event)) {
                // Line breaks are taken out so that a URL copied over several lines becomes one
                // again and a break inside it does not act as Enter.
                text += prompt::edit::without_line_breaks(paste->text);
                continue;
            }
            const auto* key = std::get_if<tui::event::Key>(&event);
            if (!key) continue;
            if (key->code == KeyCode::Char) {
                // Control keys come as ordinary events here: Ctrl-C cancels, Ctrl-U clears the
                // text and Ctrl-J acts as Enter. Other characters with Ctrl or Alt are not added
                // to the text.
                if (key->ctrl) {
                    if (key->character == U'c') cancel = true;
                    if (key->character == U'u') text.clear();
                    if (key->character == U'j') enter = true;
                } else if (!key->alt) {
                    text += prompt::edit::utf8(key->character);
                }
            } else if (key->code == KeyCode::Enter) {
                enter = true;
            } else if (key->code == KeyCode::Backspace) {
                prompt::edit::pop_character(text);
            } else if (key->code == KeyCode::Esc) {
                // The first Esc only drops what was typed; it cancels when there is nothing to
                // drop.
                if (text.empty())
                    cancel = true;
                else
                    text.clear();
            }
            // Gives an answer even if the final row cannot be drawn, as nullopt would make the
            // caller ask again through `read` after the user has given up.
            if (cancel) {
                cancelled = true;
                auto ended =
                    finish(outcome("✖", colored(failure), "Authorization cancelled", width), "");
                return ended ? ended : std::optional<Ended>(Ended{""});
            }
            // With text, Enter submits it. With none, or only white space, it opens the URL and
            // the loop goes on, so pressing it again tries again.
            if (enter) {
                if (!core::text::is_blank(text))
                    return finish(outcome("✔", colored(success), "Authorization received", width),
                                  text);
                browser = platform::opener::open(opened) ? Browser::Opened : Browser::Failed;
            }
        }
    }
}

std::string authorize_with(const std::string& url, bool& cancelled,
                           std::optional<platform::tcp::Listener> listener,
                           const std::optional<Redirect>& redirect) {
    auto [sender, receiver] = core::make_channel<std::string>(std::nullopt);
    bool listening = listener.has_value();
    std::optional<std::string> start;
    // `redirect` is read without a check, so a listener may only be passed along with one; both
    // callers below keep to this.
    if (listener) {
        start = start_url(*redirect);
        // The thread gets copies of the redirect, the URL and the sender, since it may outlive
        // this call. The sender kept here is for `read`, which passes it to its own thread.
        std::thread(receive, std::move(*listener), *redirect, url, sender).detach();
    }
    if (!prompt::is_interactive()) return read(url, listening, std::move(sender), receiver);
    (void)prompt::terminal::write(fmt::format(
        "{} {}\n  {}\n", Style{.color = accent}.paint("◆"),
        Style{.bold = true}.paint("Open this URL in a browser to log in"),
        Style{.color = accent, .underline = true}.paint(core::text::escape_controls(url))));
    // With a listener the console opens the start URL made for it, otherwise the authorization
    // URL; the text printed above shows the latter in both cases.
    if (auto ended = exchange(start.value_or(url), cancelled, listening, receiver))
        return std::move(ended->answer);
    return read(url, listening, std::move(sender), receiver);
}

}  // namespace

std::optional<Redirect> redirect(const std::string& authorization_url) {
    auto url = openai::url::Url::parse(authorization_url);
    if (!url) return std::nullopt;
    auto pairs = url->query_pairs();
    for (const auto& [name, value] : pairs) {
        if (name != "redirect_uri" && name != "callback_url") continue;
        auto target = openai::url::Url::parse(value);
        if (!target || target->scheme() != "http" ||
            (target->host() != "localhost" && target->host() != "127.0.0.1"))
            return std::nullopt;
        Redirect found{target->text(), target->port().value_or(80), target->path(), std::nullopt};
        // The first `state` counts, wherever it stands in the query; without one the field stays
        // empty.
        for (const auto& [other, state] : pairs)
            if (other == "state") {
                found.state = state;
                break;
            }
        return found;
    }
    return std::nullopt;
}

// A port that cannot be bound is no error: the login goes on with pasting alone.
std::optional<platform::tcp::Listener> listen(const Redirect& redirect) {
    auto listener = platform::tcp::Listener::loopback_port(redirect.port);
    if (!listener) return std::nullopt;
    return std::move(*listener);
}

std::string authorize(const std::string& authorization_url, bool& cancelled) {
    auto found = redirect(authorization_url);
    std::optional<platform::tcp::Listener> listener;
    if (found) listener = listen(*found);
    return authorize_with(authorization_url, cancelled, std::move(listener), found);
}

// For a caller that has already bound the listener and gives it up here. It is kept only if the
// URL names a usable redirect.
std::string authorize_bound(const std::string& authorization_url, bool& cancelled,
                            platform::tcp::Listener listener) {
    auto found = redirect(authorization_url);
    std::optional<platform::tcp::Listener> kept;
    if (found)
        kept = std::move(listener);
    else
        listener.close();  // nothing would be sent to it
    return authorize_with(authorization_url, cancelled, std::move(kept), found);
}

}  // namespace korvel::auth::authorize
