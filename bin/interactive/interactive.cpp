/*
 * Builds an interactive session and runs it to its end. A new and a stored session each settle
 * their account and model, then meet in `open`, which prepares history and widgets, starts the
 * worker and the catalog, and passes them to `interface`. There, shortcuts, commands and callbacks
 * are tied to worker handles before the terminal loop runs. On exit the worker is closed, and a
 * failure to store events comes back as the error of the session. `open` then gives the worker a
 * short time to let go.
 */
#include "bin/interactive/interactive.hpp"

#include <chrono>
#include <cstdio>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "bin/console/output.hpp"
#include "bin/interactive/approval.hpp"
#include "bin/interactive/catalog.hpp"
#include "bin/interactive/commands/table.hpp"
#include "bin/interactive/loading.hpp"
#include "bin/interactive/mode.hpp"
#include "bin/interactive/status.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/choice.hpp"
#include "bin/provider/claude_code.hpp"
#include "bin/sessions/continuation.hpp"
#include "bin/sessions/transcript.hpp"
#include "bin/update/auto.hpp"
#include "platform/terminal.hpp"
#include "tui/src/tui.hpp"

namespace korvel::interactive {

namespace {

// How long the end of the session waits for the worker to release its conversation.
constexpr auto release_limit = std::chrono::seconds(2);

std::vector<core::Spans> welcome() {
    core::Style title;
    title.bold = true;
    title.color = core::Color::White;
    core::Style gray;
    gray.color = core::Color::Gray;
    // The empty braces make a blank line. The version is joined to " v" as adjacent literals, so
    // the macro must be a string literal.
    return {
        {core::Span::text("korvel", title), core::Span::text(" v" KORVEL_VERSION, gray)},
        {},
        {core::Span::text("Send a message to start, or type / for commands.")},
        {core::Span::text("Shift+Enter or Ctrl+J adds a line · Ctrl+V pastes an image · Tab "
                          "switches the mode · Ctrl+T the thinking level · Esc interrupts",
                          gray)},
    };
}

// Runs the terminal interface over the worker until the user leaves; every handle of the worker
// that it made is gone when it returns.
core::Result<void> interface(worker::Started started, std::vector<tui::app::entry::Entry> history,
                             tui::widget::Widgets widgets, const catalog::Catalog& catalog) {
    // This refers into `started`, so `started` must not be moved as a whole below; only its
    // `loading` is moved out.
    const auto& worker = started.worker;
    // The exit callback writes this and the code after `run` reads it, so both share ownership. It
    // stays empty when the callback has nothing to report.
    auto unsaved = std::make_shared<std::optional<std::string>>();
    auto shared = worker.shared();
    auto state = mode::initial(shared.mode);
    // Without a selected model the state keeps its default, and only the mode is filled in.
    if (shared.selected)
        state.model = provider::selected(shared.selected->first, shared.selected->second);

    auto tui = tui::Tui()
                   .welcome(welcome())
                   .changes(catalog.changes())
                   .history(std::move(history))
                   .state(std::move(state))
                   .widget(tui::widget::Placement::CommandLeft, mode::widget(worker))
                   .widgets(std::move(widgets))
                   .shortcut(tui::event::Key::of(tui::event::KeyCode::Tab),
                             [worker](tui::command::Context& context) {
                                 mode::next(context.state, worker);
                             })
                   .shortcut(tui::event::Key::of(U't').with_ctrl(),
                             [worker, catalog](tui::command::Context& context) {
                                 variant::step(context, worker, catalog);
                             });
    // `command` consumes the interface and returns it, so every step has to assign the result
    // back.
    for (auto& command : commands::all(worker, catalog, started.commands))
        tui = std::move(tui).command(std::move(command));
    if (started.loading)
        tui = std::move(tui).on_start(
            [loading = std::move(*started.loading)](tui::reply::Reply reply) mutable {
                // The report is moved out of the lambda, which is why it is `mutable` and good for
                // a single call.
                loading::Loading::report(std::move(loading), reply);
            });
    tui = std::move(tui)
              .on_prompt([worker](tui::reply::Prompt prompt, tui::reply::Reply reply) {
                  worker.ask(std::move(prompt), std::move(reply));
              })
              .on_exit([worker, catalog, unsaved] {
                  // The catalog is abandoned before `continuation` closes the worker. The failure
                  // text cannot be returned from here, so it travels through `unsaved`.
                  catalog.abandon();
                  *unsaved = continuation(worker);
              });
    auto ran = std::move(tui).run();
    // An error of the interface itself wins: the unsaved events are then not mentioned in the
    // result.
    if (!ran) return std::unexpected(std::move(ran).error());
    if (*unsaved) return core::fail(std::move(**unsaved));
    return {};
}

}  // namespace

core::Result<void> require_terminal(std::string_view message) {
    using platform::terminal::Stream;
    // Both streams must be terminals: with input piped in, the check fails even if output still
    // goes to a screen.
    if (platform::terminal::is_terminal(Stream::Input) &&
        platform::terminal::is_terminal(Stream::Output))
        return {};
    return core::fail(std::string(message));
}

core::Result<void> start(const std::optional<std::string>& model,
                         const std::optional<std::string>& system, const Paths& mcp) {
    const auto& configuration = modes::config::shared();
    // The model is settled before the terminal check, so a bad model is reported first, even when
    // there is no terminal.
    auto starting = TRY(modes::model::starting(configuration, model, configuration.mode));
    TRY_VOID(require_terminal(
        "an interactive terminal is required (use `korvel run` for a single prompt)"));
    // The update is spawned only after the checks above have passed, so a refused start does not
    // trigger one.
    if (configuration.autoUpdate) update::automatic::spawn();
    // The values follow the field order of `Opening`. The two empty ones are session and warning,
    // so a new session opens with no history.
    return open({std::move(starting.choice.account), std::move(starting.choice.model),
                 starting.remember, system, mcp, std::nullopt, std::nullopt});
}

core::Result<void> resume(core::session::Session session, const Paths& mcp) {
    // Here the terminal check comes first, before the update and before a model is looked up for
    // the stored session.
    TRY_VOID(require_terminal(
        "an interactive terminal is required (use `korvel session <ID> --prompt <PROMPT>` for a "
        "single prompt; `korvel session` lists the IDs)"));
    const auto& configuration = modes::config::shared();
    if (configuration.autoUpdate) update::automatic::spawn();
    auto [resumed, remember] =
        TRY(modes::model::continued(configuration, session, configuration.mode));
    // The warning is built before `resumed` is moved from in the return below. It stays empty when
    // there is no reason for a replacement.
    std::optional<std::string> warning;
    if (resumed.reason)
        warning = provider::fallback(resumed.account, resumed.model, *resumed.reason);
    return open({std::move(resumed.account), std::move(resumed.model), remember, std::nullopt, mcp,
                 std::move(session), std::move(warning)});
}

core::Result<void> open(Opening opening) {
    std::vector<tui::app::entry::Entry> history;
    // The transcript is read now because the session itself is moved into the worker below.
    if (opening.session) history = sessions::transcript::entries(*opening.session);
    if (opening.warning)
        history.push_back(
            tui::app::entry::Entry::Notice{fmt::format("Warning: {}", *opening.warning)});

    tui::widget::Widgets widgets;
    // Built before `widgets` is moved into the interface, since the status needs them too.
    status::Status status(widgets);
    catalog::Catalog catalog;
    auto started = TRY(worker::Worker::start({std::move(opening.account), std::move(opening.model),
                                              opening.remember, std::move(opening.system),
                                              std::move(opening.mcp), std::move(status),
                                              std::move(opening.session), catalog, approval::ask}));
    provider::claude_code::quiet();
    // A worker that fails to start has already returned through `TRY`, so this point is reached
    // only with a running session.
    catalog.start();
    // Fetched before `started` is moved away, and kept here because the wait must come after the
    // interface has dropped its handles.
    auto lifetime = started.worker.lifetime();
    auto ran = interface(std::move(started), std::move(history), std::move(widgets), catalog);
    // Every handle is gone now: the worker releases the tool set and the provider, which the
    // end of the program must not overtake.
    (void)lifetime->wait(release_limit);
    // The outcome of the wait is dropped on purpose: a slow release does not turn a good session
    // into a failure.
    return ran;
}

std::optional<std::string> continuation(const worker::Worker& worker) {
    // Closing comes before the snapshot, so that the identifier and failure read next include what
    // the worker did while ending.
    worker.close();
    auto shared = worker.shared();
    // With no session identifier there is nothing to continue, so the hint is left out, but a
    // failure is still passed on.
    if (shared.session.empty()) return shared.unsaved;
    console::print(
        fmt::format("Continue this session with: {}\n", sessions::continuation(shared.session)));
    return shared.unsaved;
}

}  // namespace korvel::interactive
