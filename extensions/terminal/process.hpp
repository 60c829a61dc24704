#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "extensions/terminal/output.hpp"
#include "platform/kept_child.hpp"
#include "platform/process.hpp"

// One Bash command run in a process group of its own, its streams captured, torn down with
// every process it started when it ends.
namespace terminal::process {

using Clock = std::chrono::steady_clock;
using Deadline = Clock::time_point;

enum class Stream { Capture, Discard, Merge };

struct Request {
    std::optional<std::uint64_t> head;
    std::optional<std::uint64_t> tail;
    std::string command;
    std::optional<std::filesystem::path> workdir;
    std::optional<std::string> stdin_;
    std::map<std::string, std::string> env;
    bool background = false;
    Stream stdout_ = Stream::Capture;
    Stream stderr_ = Stream::Capture;
};

enum class Ended { Exited, TimedOut, Interrupted };

struct Exit {
    std::int32_t status = 0;
    bool timed_out = false;
    bool interrupted = false;

    // Adds "exitStatus", "success", "timedOut" and "interrupted".
    void render(nlohmann::json& object) const;
};

// The sending side of a child's standard input; the writer closes the pipe once every sender
// is gone and what was queued is written.
class Stdin {
  public:
    static Stdin spawn(platform::process::Pipe pipe);
    // False when the writer has ended and the text was dropped; an empty text is not queued.
    bool write(std::string text) const;
    // The bytes queued that the child has not taken yet.
    std::size_t pending() const { return *pending_; }

  private:
    Stdin(core::Sender<std::string> sender, std::shared_ptr<std::atomic<std::size_t>> pending)
        : sender_(std::move(sender)), pending_(std::move(pending)) {}
    core::Sender<std::string> sender_;
    std::shared_ptr<std::atomic<std::size_t>> pending_;
};

// The saturated sum: a timeout too large for the clock means no deadline.
std::optional<Deadline> deadline_after(std::chrono::milliseconds timeout);
Deadline saturating_add(Deadline from, std::chrono::milliseconds timeout);

class Process {
  public:
    static core::Result<Process> spawn(const std::filesystem::path& bash, Request request);

    Process(Process&&) noexcept = default;
    Process& operator=(Process&&) noexcept = default;
    ~Process();

    // Blocks at most 50 ms; nothing while the command still runs.
    core::Result<std::optional<Ended>> step(std::optional<Deadline> deadline, bool stop);
    // Ends what is left of the group, reaps the command and waits up to `drain` for its output.
    core::Result<Exit> finish(core::Result<Ended> ended, std::chrono::milliseconds drain) &&;

    output::Output output() const { return output_; }
    std::optional<Stdin> take_stdin() { return std::exchange(stdin_, std::nullopt); }

  private:
    struct Reader;
    Process() = default;
    // Starts the output readers and the input writer; throws std::system_error when one of
    // them cannot start.
    void start_threads(Request& request);

    std::unique_ptr<platform::process::KeptChild> child_;
    std::optional<Stdin> stdin_;
    std::vector<std::shared_ptr<Reader>> readers_;
    output::Output output_;
};

}  // namespace terminal::process
