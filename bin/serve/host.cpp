/*
 * Answers the transport's session requests from a table that maps a session's id to its hub, its
 * gate and, when one was started, its worker. Reading requests load the session from the store
 * into a hub and pin its events, while inputs and changes go through `running`, which starts or
 * restarts a worker and returns with the table locked, so that a job can be sent before the entry
 * can change. Slow work, such as loading a session, starting a worker or waiting for its tools, is
 * done with the table unlocked, so code that locks it again looks the session up afresh. A
 * background thread repeats `keep_up`, which shows what other processes wrote and lets unused
 * events go.
 */
#include "bin/serve/host.hpp"

#include <algorithm>
#include <filesystem>
#include <system_error>

#include <fmt/format.h>

#include "bin/console/output.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/account.hpp"
#include "bin/serve/shortage.hpp"
#include "bin/serve/start.hpp"
#include "bin/sessions/resolve.hpp"
#include "bin/store/shared.hpp"
#include "bin/store/writer.hpp"
#include "core/text.hpp"
#include "extensions/common/view.hpp"
#include "platform/memory.hpp"
#include "platform/os.hpp"
#include "stores/local/sessions.hpp"

namespace korvel::serve::host {

namespace {

using core::transport::TransportError;
using core::transport::TransportResult;
using Kind = TransportError::Kind;

TransportError fault(Kind kind, std::string message) {
    return TransportError{kind, std::move(message)};
}

std::unexpected<TransportError> failure(Kind kind, std::string message) {
    return std::unexpected(fault(kind, std::move(message)));
}

std::unexpected<TransportError> no_session(std::string_view id) {
    return failure(Kind::NotFound, fmt::format("no session `{}`", id));
}

// A failure of the server's own: unavailable when for want of resources, else internal.
std::unexpected<TransportError> failed(std::string message) {
    // The message is classified before the next line moves it away.
    auto kind = short_of_resources(message) ? Kind::Unavailable : Kind::Internal;
    return failure(kind, std::move(message));
}

// The answer when a job still cannot be sent after the worker was started again once.
std::unexpected<TransportError> stopped() {
    return failure(Kind::Internal, "the session stopped unexpectedly");
}

TransportResult<std::shared_ptr<core::store::Store>> store() {
    auto opened = korvel::store::shared();
    if (!opened) return failure(Kind::Internal, std::move(opened.error()));
    return std::move(*opened);
}

// The account that a model selection names; the login is not looked at.
TransportResult<provider::account::Account> account_of(
    const core::store::settings::SelectedModel& model) {
    // An unknown provider, a malformed account name and an account on a local provider are all the
    // client's mistakes, hence `Invalid`.
    auto found = provider::find(model.provider);
    if (!found) return failure(Kind::Invalid, found.error().render());
    if (model.account) {
        if (auto valid = provider::account::validate(*model.account); !valid)
            return failure(Kind::Invalid, valid.error().render());
        if ((*found)->is_local())
            return failure(Kind::Invalid,
                           fmt::format("{}: needs no login, so it has no accounts", (*found)->id));
    }
    return provider::account::Account(**found, model.account);
}

TransportResult<void> check_workspace(const std::filesystem::path& path) {
    std::error_code error;
    // A relative path is refused before the disk is looked at. The `error_code` overload makes a
    // path that cannot be examined count as no directory instead of throwing.
    if (path.is_absolute() && std::filesystem::is_directory(path, error)) return {};
    return failure(Kind::Invalid,
                   fmt::format("`{}` is not an absolute path of a directory", path.string()));
}

// Without a requested path the session gets the server's own current directory. A failure to
// resolve that one is `Internal`, since the client named nothing wrong.
TransportResult<std::filesystem::path> workspace_of(
    const std::optional<std::filesystem::path>& requested) {
    if (requested) {
        if (auto checked = check_workspace(*requested); !checked)
            return std::unexpected(checked.error());
        return *requested;
    }
    std::error_code error;
    auto here = std::filesystem::current_path(error);
    if (error)
        return failure(Kind::Internal,
                       fmt::format("failed to resolve current directory: {}", error.message()));
    return here;
}

// What a running worker may take of the process's descriptors, at most: its session's MCP
// servers, jobs, terminals and browser, with their pipes.
constexpr std::size_t descriptors_per_worker = 32;
// How long the server waits for a released worker to let go of what it holds.
constexpr std::chrono::seconds release_wait{5};

// The state shown for a session opened from the store, before any worker reports its settings: the
// configured mode, or "Custom" when none is configured.
core::client::State initial_state() {
    core::client::State state;
    state.mode = modes::config::shared().mode.value_or("Custom");
    return state;
}

}  // namespace

// Returns the mode's name as the configuration spells it, not as the client typed it, so later
// look-ups by name can rely on that spelling.
TransportResult<std::string> parse_mode(std::string_view text) {
    const auto& configuration = modes::config::shared();
    if (const auto* mode = configuration.get(text)) return mode->first;
    std::string names;
    for (const auto& [name, mode] : configuration.modes)
        names += (names.empty() ? "" : ", ") + name;
    return failure(Kind::Invalid, fmt::format("unknown mode `{}` (available: {})", text, names));
}

Host::Host(worker::ToolOptions options, Upkeep upkeep)
    : options_(std::move(options)), upkeep_(upkeep) {
    // Started in the constructor's body, when the members that the thread uses are already built.
    upkeeper_ = std::jthread([this](std::stop_token stop) {
        std::unique_lock lock(upkeep_mutex_);
        // The predicate is constantly false, so the wait ends by the period running out or by a
        // stop request, which the token turns into a wake-up. The first round therefore comes one
        // period after the start. The mutex serves only this wait and is released during a round.
        for (;;) {
            (void)upkeep_wake_.wait_for(lock, stop, upkeep_.period, [] { return false; });
            if (stop.stop_requested()) return;
            lock.unlock();
            // An exception that left the thread's function would terminate the whole process, so a
            // failed round is printed and the next one tries again.
            try {
                keep_up();
            } catch (const std::exception& failure) {
                console::print_error(fmt::format("Warning: the sessions' upkeep failed: {}\n",
                                                 core::text::escape_controls(failure.what())));
            }
            lock.lock();
        }
    });
}

Host::~Host() {
    // The stop request cuts the wait short, so the join waits at most for a round already under
    // way. It must end before the members go, as a round reads the table and the hubs.
    upkeeper_.request_stop();
    if (upkeeper_.joinable()) upkeeper_.join();
}

// Works on two snapshots of the table. The shared pointers keep a hub alive even if its session is
// removed during the round.
void Host::keep_up() {
    std::vector<std::pair<std::string, std::shared_ptr<hub::Hub>>> unworked;
    {
        std::lock_guard lock(table_mutex_);
        for (const auto& [id, live] : sessions_)
            if (!live.worker || live.worker->is_stopped()) unworked.emplace_back(id, live.hub);
    }
    // Done after the table is unlocked: `reread` locks it itself, and a second lock by the same
    // thread would deadlock.
    for (const auto& [id, hub] : unworked)
        if (hub->watched()) reread(id, *hub);
    std::vector<std::shared_ptr<hub::Hub>> hubs;
    {
        // Unlike the first snapshot, this one also takes the hubs whose workers run, and sessions
        // opened in the meantime.
        std::lock_guard lock(table_mutex_);
        hubs.reserve(sessions_.size());
        for (const auto& [id, live] : sessions_)
            hubs.push_back(live.hub);
    }
    bool dropped = false;
    for (const auto& hub : hubs)
        dropped = hub->drop(upkeep_.keep) || dropped;
    // Events are many small pieces, which the allocator would otherwise keep for the process.
    if (dropped) platform::memory::release_free();
}

TransportResult<std::pair<std::shared_ptr<hub::Hub>, hub::Pin>> Host::pinned(
    const std::string& id) {
    auto found = TRY(hub(id));
    // Pinned before the reread and handed out together with the hub, so that the events stay in
    // memory while the caller uses them.
    auto pin = found->pin(start::stored);
    if (!pin) return failure(Kind::Internal, std::move(pin).error());
    reread(id, *found);
    return std::pair(std::move(found), std::move(*pin));
}

void Host::reread(const std::string& id, hub::Hub& hub) {
    {
        std::lock_guard lock(table_mutex_);
        auto found = sessions_.find(id);
        if (found == sessions_.end()) return;
        // A worker of this server holds the session's claim: no other process writes it.
        if (found->second.worker && !found->second.worker->is_stopped()) return;
    }
    // Store failures from here on end the round for this session without an error, because what
    // the hub already shows is still usable.
    auto opened = store();
    if (!opened) return;
    // The position is a cheap test before the whole session is loaded. With 40 seen and 40 stored
    // nothing is loaded; with 43 stored the session is loaded and handed over with 43. Since the
    // position is read first, an event written before the load can be in the session while the
    // position is still the earlier one.
    auto last = (*opened)->last_position(id);
    if (!last || !*last) return;
    if (auto seen = hub.seen(); seen && **last <= *seen) return;
    auto loaded = (*opened)->load_readable(id);
    if (!loaded || !*loaded) return;
    hub.reread((*loaded)->session, **last);
}

// The store is read with the table unlocked, so two requests may load the same session at once.
// `try_emplace` keeps the entry that came first and the other hub is discarded, so both callers
// get the same one.
TransportResult<std::shared_ptr<hub::Hub>> Host::hub(const std::string& id) {
    {
        std::lock_guard lock(table_mutex_);
        if (auto found = sessions_.find(id); found != sessions_.end()) return found->second.hub;
    }
    auto opened = TRY(store());
    auto loaded = opened->load_readable(id);
    if (!loaded) return failure(Kind::Internal, std::move(loaded.error().message));
    if (!*loaded) return no_session(id);
    sessions::resolve::warn_unreadable((*loaded)->session);
    auto made = std::make_shared<hub::Hub>((*loaded)->session, initial_state());
    std::lock_guard lock(table_mutex_);
    auto [entry, inserted] = sessions_.try_emplace(id, Live{std::nullopt, made});
    return entry->second.hub;
}

TransportResult<core::store::Page<core::store::SessionInfo>> Host::list_sessions(
    const core::store::SessionQuery& query) {
    // A token the store never gave is the client's mistake, not the server's failure.
    if (query.page && !local::sessions::parse_token(*query.page))
        return failure(Kind::Invalid, fmt::format("invalid page token `{}`", *query.page));
    auto opened = TRY(store());
    auto page = opened->sessions(query);
    if (!page) return failure(Kind::Internal, std::move(page.error().message));
    return std::move(*page);
}

TransportResult<core::store::SessionInfo> Host::create_session(
    const core::transport::session::CreateSession& request) {
    // The client's fields are checked before a worker is started, so a bad request leaves no
    // session behind.
    if (core::text::trim(request.prompt).empty())
        return failure(Kind::Invalid, "a session starts with a prompt, which is empty");
    std::optional<std::string> mode;
    if (request.mode)
        mode = TRY(parse_mode(*request.mode));
    else
        mode = modes::config::shared().mode;

    std::optional<provider::account::Account> account;
    core::provider::ModelInfo model;
    bool remember = false;
    // A model named in the request is taken as it stands and marked to be remembered. Otherwise
    // the configuration picks one, with the mode having its say, and also tells whether to
    // remember it.
    if (request.model) {
        account = TRY(account_of(*request.model));
        model.name = request.model->name;
        model.variant = request.model->variant;
        remember = true;
    } else {
        auto starting = modes::model::starting(modes::config::shared(), std::nullopt, mode);
        if (!starting) return failure(Kind::Invalid, starting.error().render());
        account = std::move(starting->choice.account);
        model = std::move(starting->choice.model);
        remember = starting->remember;
    }
    // `account_of` does not look at the login, so both ways of choosing a model are checked here.
    if (auto configured = account->require_configured(); !configured)
        return failure(Kind::Invalid, configured.error().render());
    auto workspace = TRY(workspace_of(request.workspace));

    worker::NewSession session{
        std::move(model),    *account,       std::move(workspace), request.prompt,
        request.attachments, request.system, std::move(mode),      remember};
    // Comes before the start, because the new worker needs descriptors of its own.
    make_room();
    auto started = worker::Worker::start(worker::Start::New{std::move(session)}, options_);
    if (!started) return failed(std::move(started.error()));
    auto& [worker, hub] = *started;
    // Taken before the hub is moved into the table entry; its id is the entry's key.
    auto info = hub->info();
    (void)hub->accept(std::nullopt);
    // The turn was counted with the hub just above, before it is sent, as in `send_input`. The job
    // carries no text, since the prompt went in with the new session. If the worker has already
    // ended, the hub is stopped, but the session still enters the table and is returned.
    if (!worker.send(worker::Job::Answer{})) hub->stop();

    std::lock_guard lock(table_mutex_);
    Live live{std::move(worker), std::move(hub)};
    // Left at its default, the time would sort this session as the longest unused, and `make_room`
    // would pick its worker first once idle.
    live.used = std::chrono::steady_clock::now();
    sessions_.insert_or_assign(info.id, std::move(live));
    return info;
}

TransportResult<std::pair<core::session::Session, core::client::State>> Host::get_session(
    const std::string& id) {
    // `pin` is a local on purpose: it lives until both the session and the state have been put
    // into the result.
    auto [found, pin] = TRY(pinned(id));
    return std::pair(found->session(), found->state());
}

TransportResult<std::unique_ptr<core::TimedIterator<core::transport::watch::Update>>>
Host::watch_session(const std::string& id, std::size_t from) {
    auto [found, pin] = TRY(pinned(id));
    return found->watch(from);
}

TransportResult<std::unique_lock<std::mutex>> Host::running(const std::string& id,
                                                            std::unique_lock<std::mutex>& gate) {
    // The first call of an operation takes the gate; a retry passes in the one it holds, which
    // must not be locked twice. The gate is locked after the table is released, because its holder
    // goes on to lock the table, and waiting for it with the table locked would block both.
    if (!gate.owns_lock()) {
        std::shared_ptr<std::mutex> shared_gate;
        {
            std::lock_guard lock(table_mutex_);
            auto found = sessions_.find(id);
            if (found == sessions_.end()) return no_session(id);
            shared_gate = found->second.gate;
        }
        gate = std::unique_lock(*shared_gate);
    }

    std::shared_ptr<hub::Hub> resumed;    // set when the worker must be started again
    std::optional<worker::Worker> ended;  // the worker that ended for want of work or failed
    {
        // Looked up again, because while this call waited for the gate the session may have been
        // removed or the previous holder may have started a worker.
        std::lock_guard lock(table_mutex_);
        auto found = sessions_.find(id);
        if (found == sessions_.end()) return no_session(id);
        const auto& worker = found->second.worker;
        if (!worker || worker->is_stopped()) {
            resumed = found->second.hub;
            // Stays empty for a session that has had no worker here, so there is then nothing to
            // wait for and no handover to pass on.
            ended = worker;
        }
    }
    if (resumed) {
        // The new worker finds the session as the last one left it, and takes over its claim;
        // another process writing the session is the client's to see, not a failure of this server.
        if (ended) ended->wait_ended();
        auto claim = store::writer::claim(id);
        if (!claim) {
            // The wording of the claim's error decides what the client sees: a text starting with
            // "cannot " counts as the server's failure, anything else as a conflict. Changing
            // those messages changes the answer.
            if (claim.error().starts_with("cannot ")) return failed(std::move(claim.error()));
            return failure(Kind::Conflict, std::move(claim.error()));
        }
        // Must run with the table unlocked, since it locks the table itself.
        make_room();
        auto started = worker::Worker::start(
            worker::Start::Resume{resumed, ended ? ended->handover() : nullptr}, options_);
        if (!started) return failed(std::move(started.error()));
        std::lock_guard lock(table_mutex_);
        // The session may have been removed during the start; the new worker is then not entered
        // in the table.
        auto found = sessions_.find(id);
        if (found == sessions_.end()) return no_session(id);
        found->second.worker = std::move(started->first);
    }
    std::unique_lock table(table_mutex_);
    auto found = sessions_.find(id);
    // Only the presence of a worker is checked. It may have ended again by now, which the callers
    // notice when `send` fails.
    if (found == sessions_.end() || !found->second.worker) return no_session(id);
    found->second.used = std::chrono::steady_clock::now();
    return table;
}

// Expects the table locked and an entry with a worker, as `running` leaves them, and returns with
// the table locked on failure too. The worker is copied, because the entry may go while the table
// is unlocked.
TransportResult<std::vector<std::string>> Host::ready(const std::string& id,
                                                      std::unique_lock<std::mutex>& table) {
    auto worker = *sessions_.at(id).worker;
    table.unlock();
    auto names = worker.ready();
    table.lock();
    // Checked before the names, so that a removed session is reported as not found rather than by
    // its worker's error.
    if (!sessions_.contains(id)) return no_session(id);
    if (!names) return failed(std::move(names.error()));
    return std::move(*names);
}

void Host::make_room() {
    auto limit = platform::os::descriptor_limit();
    if (!limit) return;
    // Rounded down but at least one: a limit of 256 gives room for 8 workers, and a limit of 20
    // still for 1.
    std::size_t room = std::max<std::size_t>(1, *limit / descriptors_per_worker);
    std::vector<std::pair<std::chrono::steady_clock::time_point, worker::Worker>> idle;
    {
        std::lock_guard lock(table_mutex_);
        std::size_t running = 0;
        for (const auto& [id, live] : sessions_) {
            if (!live.worker || live.worker->is_stopped()) continue;
            ++running;
            // Worker handles are copied so that the releases, which may wait for seconds, run
            // without the table lock.
            if (!live.hub->is_busy()) idle.emplace_back(live.used, *live.worker);
        }
        // Also keeps the unsigned subtraction below from wrapping round, as `running` is at least
        // `room` after it.
        if (running < room) return;
        // Longest unused first, then cut to the number that must go so that one more fits: with
        // room for 8 and 10 running, that is 3. When fewer are idle, only those are asked, and the
        // new worker starts all the same.
        std::ranges::sort(idle, {}, [](const auto& entry) { return entry.first; });
        idle.erase(idle.begin() + std::min(idle.size(), running - room + 1), idle.end());
    }
    // A worker whose work runs declines, and keeps what it holds.
    for (const auto& [used, worker] : idle)
        (void)worker.release(release_wait);
}

TransportResult<bool> Host::send_input(const core::transport::input::SendInput& request) {
    auto found_hub = TRY(hub(request.session));
    auto text = worker::prompt_text(request.input);
    // The input counts from here: whichever way it fails to reach a worker, it is taken back,
    // or the session would read busy for ever.
    bool busy = found_hub->accept(text);
    // An input without prompt text is delivered with false even when the session is busy; the
    // client is still told the real value.
    auto delivered = deliver(request.session, {request.input, text ? busy : false});
    if (!delivered) {
        // Gets the same two values as `accept` took and gave, so that exactly this input is taken
        // back.
        found_hub->withdraw(text, busy);
        return std::unexpected(std::move(delivered.error()));
    }
    return busy;
}

TransportResult<void> Host::deliver(const std::string& id, worker::Job::Input job) {
    // Declared before `table`, so on return the table is unlocked first and the gate last. Holding
    // the gate throughout keeps another operation from starting a second worker in between.
    std::unique_lock<std::mutex> gate;
    auto table = TRY(running(id, gate));
    // A prompt goes to a worker whose tools may still be starting; a command needs their names.
    if (const auto* command =
            std::get_if<core::transport::input::Input::Command>(&job.input.kind)) {
        auto names = TRY(ready(id, table));
        if (std::ranges::find(names, command->name) == names.end()) {
            std::string listed;
            for (const auto& name : names)
                listed += (listed.empty() ? "" : ", ") + name;
            return failure(Kind::Invalid,
                           fmt::format("no command `{}` (available: {})", command->name, listed));
        }
    }
    // Sends a copy, because the job is needed again if the worker turns out to have ended.
    if (sessions_.at(id).worker->send(job)) return {};
    // The worker ended for want of work since it was looked at: a new one takes the input.
    table.unlock();
    // `running` locks the table itself, so it had to be released first; the gate stays held and is
    // passed in again.
    table = TRY(running(id, gate));
    if (!sessions_.at(id).worker->send(std::move(job))) return stopped();
    return {};
}

TransportResult<void> Host::update_session(const core::transport::session::UpdateSession& request) {
    // All requested changes are checked before the first is applied, so one bad field leaves the
    // session as it was.
    std::optional<std::string> mode;
    if (request.mode) mode = TRY(parse_mode(*request.mode));
    // Only the check matters here; the hub gets the selection itself with the request.
    if (request.model) (void)TRY(account_of(*request.model));
    if (request.workspace) TRY(check_workspace(*request.workspace));
    std::optional<std::string> title;
    if (request.title) {
        // Emptiness is judged on the text after it has been reduced to a single line, which is
        // what would be stored.
        title = extension_common::view::single_line(*request.title);
        if (title->empty()) return failure(Kind::Invalid, "a session title cannot be empty");
    }

    auto found_hub = TRY(hub(request.id));
    std::unique_lock<std::mutex> gate;
    auto table = TRY(running(request.id, gate));
    // The changes reach a worker whose tools are ready: one whose tools fail loses what it was
    // sent.
    (void)TRY(ready(request.id, table));

    std::vector<worker::Job> jobs;
    // The hub's own jobs come first, then the workspace and the title, and they are sent in that
    // order.
    found_hub->update_session(mode, request, jobs);
    if (request.workspace) jobs.emplace_back(worker::Job::Workspace{*request.workspace});
    if (title) jobs.emplace_back(worker::Job::Title{std::move(*title)});
    bool restarted = false;
    for (auto& job : jobs) {
        if (sessions_.at(request.id).worker->send(job)) continue;
        // The worker ended for want of work since it was looked at: a new one takes the rest.
        if (std::exchange(restarted, true)) return stopped();
        table.unlock();
        table = TRY(running(request.id, gate));
        if (!sessions_.at(request.id).worker->send(std::move(job))) return stopped();
    }
    return {};
}

TransportResult<void> Host::remove_session(const std::string& id) {
    // Held until the entry is erased, so that no job can be sent to the worker through the table
    // between the busy check and the removal. A session that is not in the table can be removed as
    // well.
    std::lock_guard lock(table_mutex_);
    auto found = sessions_.find(id);
    if (found != sessions_.end() && found->second.hub->is_busy())
        return failure(Kind::Conflict,
                       fmt::format("session `{}` is busy; wait until its work ends", id));
    auto opened = TRY(store());
    // Another process's turn would lose its rest; this server's own sessions share its claim.
    auto claim = korvel::store::writer::claim_to_change(id);
    if (!claim) return failure(Kind::Conflict, std::move(claim).error());
    auto removed = opened->remove_session(id);
    if (!removed) return failure(Kind::Internal, std::move(removed.error().message));
    if (!*removed) return no_session(id);
    found = sessions_.find(id);
    if (found != sessions_.end()) {
        // Others may still hold the hub after its entry is erased, so it is told of the removal
        // itself.
        found->second.hub->remove();
        sessions_.erase(found);
    }
    return {};
}

}  // namespace korvel::serve::host
