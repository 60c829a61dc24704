#include <fstream>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "extensions/browser/src/browser.hpp"
#include "platform/files.hpp"

namespace browser::browser {

namespace fs = std::filesystem;

namespace {

constexpr auto step = std::chrono::milliseconds(25);

// The endpoint announced in the port file; none while the file is missing or incomplete.
std::optional<std::string> endpoint(const fs::path& file) {
    std::ifstream input(file);
    std::string first, second;
    if (!std::getline(input, first) || !std::getline(input, second)) return std::nullopt;
    auto port = core::text::unsigned_number(core::text::trim(first));
    if (!port || *port > 65535) return std::nullopt;
    auto path = core::text::trim(second);
    if (!path.starts_with('/')) return std::nullopt;
    return fmt::format("ws://127.0.0.1:{}{}", *port, path);
}

std::string seconds(std::chrono::milliseconds time) {
    return fmt::format("{}", std::chrono::duration<double>(time).count());
}

// Fails like the launch step that waits for the endpoint.
std::expected<std::string, std::string> wait_for_endpoint(const Options& options, Process& process,
                                                          std::optional<Stderr>& stderr_capture,
                                                          const Control& control) {
    auto file = process.profile.path() / "DevToolsActivePort";
    auto executable = options.executable.string();
    auto deadline = Clock::now() + options.startup;
    for (;;) {
        if (auto url = endpoint(file)) return *url;
        if (auto status = process.child.peek_status(); status && *status) {
            if (stderr_capture) (void)stderr_capture->done.recv_for(std::chrono::seconds(1));
            auto described = platform::process::describe(**status);
            return std::unexpected(
                fmt::format("the browser `{}` exited with {} before it was ready{}", executable,
                            described, quote(stderr_capture)));
        }
        if (control.cancelled()) return std::unexpected(interrupted());
        if (Clock::now() >= deadline)
            return std::unexpected(fmt::format("the browser `{}` did not start within {} s{}",
                                               executable, seconds(options.startup),
                                               quote(stderr_capture)));
        std::this_thread::sleep_for(step);
    }
}

std::expected<void, std::string> call(protocol::Connection& connection, std::string_view method,
                                      nlohmann::json params, nlohmann::json* result = nullptr) {
    auto reply = connection.call(method, params);
    if (!reply) return std::unexpected(reply.error().render());
    if (result) *result = std::move(*reply);
    return {};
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

    auto child =
        platform::process::Child::spawn({.program = options.executable,
                                         .arguments = command_line(made->path(), options.headless),
                                         .input = platform::process::Stdio::Null,
                                         .output = platform::process::Stdio::Null,
                                         .error = platform::process::Stdio::Pipe});
    if (!child) {
        made->remove();
        return std::unexpected(fmt::format("failed to start the browser `{}`: {}; {}",
                                           options.executable.string(), child.error().message(),
                                           hint));
    }
    auto pipe = std::move(*child->error);
    child->error.reset();
    Process process{std::move(*child), std::move(*made)};
    auto stderr_capture = capture(std::move(pipe));

    auto fail_early = [&](std::string message) {
        process.terminate();
        process.profile.remove();
        return std::unexpected(std::move(message));
    };
    auto url = wait_for_endpoint(options, process, stderr_capture, control);
    if (!url) return fail_early(std::move(url.error()));

    auto state = std::make_shared<state::State>();
    auto [setup, requests] = core::make_channel<state::Setup>(std::nullopt);
    auto connection = protocol::Connection::open(*url, options.startup, std::move(setup), state);
    if (!connection) return fail_early(connection.error().render());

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

    auto& wire = **connection;
    nlohmann::json version;
    if (auto done = call(wire, "Browser.getVersion", nlohmann::json::object(), &version); !done)
        return std::unexpected(done.error());
    auto product =
        version.is_object() && version.contains("product") && version["product"].is_string()
            ? version["product"].get<std::string>()
            : std::string();
    running->label = browser::label(product);
    auto calls = {
        std::pair<std::string_view, nlohmann::json>{"Browser.setDownloadBehavior",
                                                    {{"behavior", "allowAndName"},
                                                     {"downloadPath", running->downloads.string()},
                                                     {"eventsEnabled", true}}},
        {"Target.setDiscoverTargets", {{"discover", true}}},
        {"Target.setAutoAttach",
         {{"autoAttach", true}, {"waitForDebuggerOnStart", true}, {"flatten", true}}},
    };
    for (const auto& [method, params] : calls)
        if (auto done = call(wire, method, params); !done) return std::unexpected(done.error());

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
