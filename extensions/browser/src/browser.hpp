#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/channel.hpp"
#include "extensions/browser/src/profile.hpp"
#include "extensions/browser/src/protocol.hpp"
#include "extensions/browser/src/state.hpp"
#include "platform/process.hpp"

// The shared browser of a tool set: its launch, its process and its tabs' set-up.
namespace browser::browser {

using Clock = std::chrono::steady_clock;

// The cancellation flag of one browser tool call, shared by its thread and its task.
class Control {
  public:
    // "the call was interrupted" once cancelled.
    std::expected<void, std::string> check() const;
    void cancel() const { flag_->exchange(true); }
    bool cancelled() const { return flag_->load(); }

  private:
    std::shared_ptr<std::atomic<bool>> flag_ = std::make_shared<std::atomic<bool>>(false);
};

// "the call was interrupted"
std::string interrupted();

struct Options {
    std::filesystem::path executable;
    std::optional<std::filesystem::path> profile_root;  // else `profile::root`
    std::chrono::milliseconds startup{30'000};
    std::chrono::milliseconds load_wait{3'000};
    std::chrono::nanoseconds quiet{300'000'000};
    bool headless = true;
};

// Appended to launch errors that may stem from a wrong executable.
inline constexpr std::string_view hint =
    "set BROWSER_EXECUTABLE to the path of Chrome, Edge, Chromium, or Brave";

// The arguments the browser is started with. It speaks DevTools over its pipe alone and listens
// on no port.
std::vector<std::string> command_line(const std::filesystem::path& profile, bool headless);

// Starts the browser with `command_line`, in a process group of its own, with its DevTools pipe
// at descriptors 3 and 4: the child's `extra` holds the end for commands, then the end for
// messages. Standard input and output go to the null device, standard error as `error` says.
std::expected<platform::process::Child, std::error_code> start(
    const std::filesystem::path& executable, const std::filesystem::path& profile, bool headless,
    platform::process::Stdio error = platform::process::Stdio::Pipe);

// The last lines of the browser's standard error.
struct Tail {
    std::mutex mutex;
    std::deque<std::string> lines;  // at most 20
};

// The capture of the browser's standard error: `done` closes when the capture thread ends.
struct Stderr {
    core::Receiver<std::monostate> done;
    std::shared_ptr<Tail> tail;
};

// Starts the thread "browser-stderr", which keeps the last lines of `pipe` in the tail until the
// stream ends; none when the thread cannot be started.
std::optional<Stderr> capture(platform::process::Pipe pipe);

// What launch errors end with: ":\n" and the captured lines, else "; " and the hint.
std::string quote(const std::optional<Stderr>& capture);

// The label from the product that Browser.getVersion reports: "HeadlessChrome/143.0.1" gives
// "Chrome 143"; an empty product gives "the browser".
std::string label(std::string_view product);

// The browser child and its profile. Dropping it only releases the handles.
struct Process {
    platform::process::Child child;
    profile::Profile profile;

    // Asks the browser to close over `connection` when it is open and waits up to 5 s, then
    // kills what is left and removes the profile.
    static void close(Process process, const std::shared_ptr<protocol::Connection>& connection);
    // Kills the browser's process group if it still runs and reaps it.
    void terminate();
};

class Shared;

// One launched browser.
class Running {
  public:
    // Blocks until the browser is ready or the launch failed.
    static std::expected<std::shared_ptr<Running>, std::string> launch(const Options& options,
                                                                       const Control& control);

    Running(const Running&) = delete;
    Running& operator=(const Running&) = delete;
    ~Running() { close(); }

    // Closes the browser if it is still held; later calls do nothing.
    void close();
    // Marks the profile used.
    void touch();
    // Opens a blank tab and waits until it is set up; its number.
    std::expected<std::uint32_t, std::string> open_tab(Clock::time_point deadline,
                                                       const Control& control);
    // The browser's process (group) id while it is held.
    std::optional<int> process_id();
    std::optional<std::filesystem::path> profile();

    std::string label;
    std::filesystem::path downloads;
    std::chrono::milliseconds startup;
    std::chrono::milliseconds load_wait;
    std::chrono::nanoseconds quiet;
    std::shared_ptr<protocol::Connection> connection;
    std::shared_ptr<state::State> state;
    bool headless;

  private:
    Running(const Options& options, Process process,
            std::shared_ptr<protocol::Connection> connection, std::shared_ptr<state::State> state);

    std::mutex process_mutex_;
    std::optional<Process> process_;
};

// The body of the thread "browser-setup": prepares each attached page and resumes it, resumes
// and detaches every other target. Returns once the channel or the connection is gone.
void set_up(std::weak_ptr<protocol::Connection> connection, std::shared_ptr<state::State> state,
            core::Receiver<state::Setup> requests);

// A browser and the note to show the model about its start.
struct Started {
    std::shared_ptr<Running> running;
    std::optional<std::string> note;
};

// The options of a handle and its current browser. Dropping the last reference closes it.
class Shared {
  public:
    // A record with no browser, registered in `ALL`.
    static std::shared_ptr<Shared> create(Options options);

    Shared(const Shared&) = delete;
    Shared& operator=(const Shared&) = delete;
    ~Shared() { quit(); }

    // The running browser, launched when none runs or when the one held has ended.
    std::expected<Started, std::string> browser(const Control& control);
    // The running browser if its connection is open; never starts one.
    std::shared_ptr<Running> current();
    // Closes the current browser; whether there was one.
    bool quit();

    const Options& options() const { return options_; }

  private:
    explicit Shared(Options options) : options_(std::move(options)) {}

    Options options_;
    std::mutex mutex_;
    std::shared_ptr<Running> running_;
};

// Every `Shared` ever created that still exists.
struct Registry {
    std::mutex mutex;
    std::vector<std::weak_ptr<Shared>> records;
};
Registry& ALL();

// Closes every registered browser, all in parallel, and returns when all are closed.
void shutdown();

}  // namespace browser::browser
