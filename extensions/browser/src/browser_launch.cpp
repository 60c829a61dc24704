#include <algorithm>
#include <array>
#include <mutex>
#include <span>
#include <thread>

#include <fmt/format.h>

#include "extensions/browser/src/browser.hpp"
#include "platform/files.hpp"

namespace browser::browser {

namespace fs = std::filesystem;

namespace {

constexpr auto step = std::chrono::milliseconds(25);

std::string seconds(std::chrono::milliseconds time) {
    return fmt::format("{}", std::chrono::duration<double>(time).count());
}

// The reply to Browser.getVersion, sent first: a browser is ready once it answers over its
// pipe. A browser that does not speak DevTools over a pipe never answers, and is refused.
std::expected<protocol::Reply, std::string> first_reply(const Options& options, Process& process,
                                                        protocol::Connection& connection,
                                                        std::optional<Stderr>& stderr_capture,
                                                        const Control& control) {
    auto executable = options.executable.string();
    auto deadline = Clock::now() + options.startup;
    auto sent = connection.send("Browser.getVersion", nlohmann::json::object());
    for (;;) {
        bool closed = !sent;
        if (sent) {
            auto reply = sent->recv_for(std::clamp<Clock::duration>(deadline - Clock::now(),
                                                                    Clock::duration::zero(), step));
            if (reply) return std::move(*reply);
            closed = reply.error() == core::RecvError::Closed;
        }
        // The pipe closes as the browser exits, a little before its exit can be seen.
        if (closed) (void)process.child.exited(Clock::now() + std::chrono::seconds(1));
        if (auto status = process.child.peek_status(); status && *status) {
            if (stderr_capture) (void)stderr_capture->done.recv_for(std::chrono::seconds(1));
            auto described = platform::process::describe(**status);
            return std::unexpected(
                fmt::format("the browser `{}` exited with {} before it was ready{}", executable,
                            described, quote(stderr_capture)));
        }
        if (closed)
            return std::unexpected(fmt::format(
                "the browser `{}` closed its DevTools pipe (--remote-debugging-pipe) before it "
                "was ready{}",
                executable, quote(stderr_capture)));
        if (control.cancelled()) return std::unexpected(interrupted());
        if (Clock::now() >= deadline)
            return std::unexpected(fmt::format(
                "the browser `{}` did not answer on its DevTools pipe (--remote-debugging-pipe) "
                "within {} s{}",
                executable, seconds(options.startup), quote(stderr_capture)));
    }
}

// Sends the commands at once and reads their replies in order, so that they take one round
// trip: the browser answers slowly while it is still starting. The first failure is returned.
std::expected<std::vector<nlohmann::json>, std::string> call_all(
    protocol::Connection& connection,
    std::span<const std::pair<std::string_view, nlohmann::json>> commands) {
    std::vector<core::Result<core::Receiver<protocol::Reply>>> sent;
    for (const auto& [method, params] : commands)
        sent.push_back(connection.send(method, params));
    std::vector<nlohmann::json> results;
    for (std::size_t i = 0; i < commands.size(); ++i) {
        auto reply = sent[i] ? protocol::Connection::answer(*sent[i], commands[i].first)
                             : core::Result<nlohmann::json>(std::unexpected(sent[i].error()));
        if (!reply) return std::unexpected(reply.error().render());
        results.push_back(std::move(*reply));
    }
    return results;
}

}  // namespace

std::string interrupted() {
    return "the call was interrupted";
}

std::expected<void, std::string> Control::check() const {
    if (cancelled()) return std::unexpected(interrupted());
    return {};
}

Running::Running(const Options& options, Process process,
                 std::shared_ptr<protocol::Connection> connection,
                 std::shared_ptr<state::State> state)
    : downloads(process.profile.path() / "downloads"),
      startup(options.startup),
      load_wait(options.load_wait),
      quiet(options.quiet),
      connection(std::move(connection)),
      state(std::move(state)),
      headless(options.headless),
      process_(std::move(process)) {}

std::expected<std::shared_ptr<Running>, std::string> Running::launch(const Options& options,
                                                                     const Control& control) {
    // The browser's helpers outlive it when it closes; adopted, they are reaped at once instead
    // of whenever init gets to them, and the close need not wait for its group to empty.
    static std::once_flag adopting;
    std::call_once(adopting, platform::process::adopt_orphans);

    auto root = options.profile_root ? options.profile_root : profile::root(options.executable);
    if (!root)
        return std::unexpected(
            "cannot locate the cache directory for the browser profile; set HOME or "
            "XDG_CACHE_HOME");
    auto made = profile::Profile::create(*root);
    if (!made)
        return std::unexpected(fmt::format("failed to create a browser profile in `{}`: {}",
                                           root->string(), made.error().message()));
    auto downloads = made->path() / "downloads";
    (void)platform::files::create_directories(downloads, fs::perms::owner_all);

    auto child = start(options.executable, made->path(), options.headless);
    if (!child) {
        made->remove();
        return std::unexpected(fmt::format("failed to start the browser `{}`: {}; {}",
                                           options.executable.string(), child.error().message(),
                                           hint));
    }
    auto commands_end = std::move(child->extra[0]);
    auto messages_end = std::move(child->extra[1]);
    child->extra.clear();
    auto pipe = std::move(*child->error);
    child->error.reset();
    Process process{std::move(*child), std::move(*made)};
    auto stderr_capture = capture(std::move(pipe));

    auto fail_early = [&](std::string message) {
        process.terminate();
        process.profile.remove();
        return std::unexpected(std::move(message));
    };
    auto state = std::make_shared<state::State>();
    auto [setup, requests] = core::make_channel<state::Setup>(std::nullopt);
    auto connection = protocol::Connection::open(std::move(commands_end), std::move(messages_end),
                                                 std::move(setup), state);
    if (!connection) return fail_early(connection.error().render());
    auto version = first_reply(options, process, **connection, stderr_capture, control);
    if (!version) return fail_early(std::move(version.error()));

    // From here on, dropping the record closes the browser.
    auto running =
        std::shared_ptr<Running>(new Running(options, std::move(process), *connection, state));
    try {
        std::thread([connection = std::weak_ptr(*connection), state,
                     requests = std::move(requests)]() mutable {
            set_up(std::move(connection), std::move(state), std::move(requests));
        }).detach();
    } catch (const std::system_error& failure) {
        return std::unexpected(fmt::format("failed to start a thread: {}", failure.what()));
    }
    if (!*version) return std::unexpected(fmt::format("Browser.getVersion: {}", version->error()));
    const auto& product = **version;
    running->label = browser::label(product.is_object() && product.contains("product") &&
                                            product["product"].is_string()
                                        ? product["product"].get<std::string>()
                                        : std::string());

    const std::array<std::pair<std::string_view, nlohmann::json>, 3> commands = {{
        {"Browser.setDownloadBehavior",
         {{"behavior", "allowAndName"},
          {"downloadPath", running->downloads.string()},
          {"eventsEnabled", true}}},
        {"Target.setDiscoverTargets", {{"discover", true}}},
        {"Target.setAutoAttach",
         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}},
    }};
    if (auto results = call_all(**connection, commands); !results)
        return std::unexpected(std::move(results.error()));

    auto deadline =
        Clock::now() + std::min<Clock::duration>(options.startup, std::chrono::seconds(2));
    for (;;) {
        bool ready = state->wait(
            std::min(deadline, Clock::now() + step),
            [](const state::Inner& inner) -> std::optional<bool> {
                for (const auto& tab : inner.tabs)
                    if (tab.ready) return true;
                return std::nullopt;
            },
            false);
        if (ready) return running;
        if (control.cancelled()) return std::unexpected(interrupted());
        if (Clock::now() >= deadline) break;
    }
    auto tab = running->open_tab(Clock::now() + options.startup, control);
    if (!tab) return std::unexpected(tab.error());
    return running;
}

void Running::close() {
    std::lock_guard lock(process_mutex_);
    if (!process_) return;
    auto process = std::move(*process_);
    process_.reset();
    Process::close(std::move(process), connection);
}

void Running::touch() {
    std::lock_guard lock(process_mutex_);
    if (process_) process_->profile.touch();
}

std::optional<int> Running::process_id() {
    std::lock_guard lock(process_mutex_);
    if (!process_) return std::nullopt;
    return process_->child.id();
}

std::optional<std::filesystem::path> Running::profile() {
    std::lock_guard lock(process_mutex_);
    if (!process_) return std::nullopt;
    return process_->profile.path();
}

}  // namespace browser::browser
