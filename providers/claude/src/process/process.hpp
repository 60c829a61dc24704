#pragma once

#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "core/duration.hpp"
#include "core/provider_error.hpp"
#include "platform/process.hpp"
#include "providers/claude/src/process/deadline.hpp"

// One Claude Code child with a blocking, time-limited, line-oriented channel to it. The child
// leads a process group of its own, so that ending a Process ends everything it started.
namespace claude::process {

using core::provider::ModelProviderError;
template <class T>
using Result = std::expected<T, ModelProviderError>;

// Answers whether the user cancelled; kept alive by the caller for the life of the Process.
using Cancel = std::function<bool()>;

// The longest line read from standard output, and the most `output` collects.
inline constexpr std::size_t line_limit = 16'777'216;

// What a command run to completion left.
struct Output {
    std::string out;
    std::string err;  // the standard-error tail
    platform::process::ExitStatus status;
};

class Process {
  public:
    // Starts the prepared command (its standard streams are replaced) with standard input piped
    // or the null device.
    static Result<Process> start(platform::process::Command command, bool piped_stdin, Clock clock,
                                 Cancel cancel);
    // `start` with a piped standard input.
    static Result<Process> spawn(platform::process::Command command, Clock clock, Cancel cancel);

    Process(Process&&) noexcept;
    Process& operator=(Process&&) noexcept;
    ~Process();

    // Writes the value as one compact JSON line, returning once every byte is written.
    Result<void> write(const nlohmann::json& value, Instant start, core::Duration limit);
    // The next line of standard output without its line ending; none at the end.
    Result<std::optional<std::string>> read(Instant start, core::Duration limit);
    // How the child stands and the tail of its standard error, on one line.
    std::string diagnostic();
    // Ends the process tree and the standard-input worker; safe to repeat.
    void stop();
    // Succeeds unless the invocation was cancelled or the Process was stopped.
    Result<void> check_running();

    struct Impl;

  private:
    explicit Process(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;

    friend Result<Output> output(platform::process::Command command, core::Duration limit,
                                 Clock clock, Cancel cancel);
};

// Runs the command with a null standard input until it exits and collects what it wrote.
Result<Output> output(platform::process::Command command, core::Duration limit, Clock clock,
                      Cancel cancel);

}  // namespace claude::process
