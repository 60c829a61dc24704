// Evaluations in a child process: the engine can crash when a script runs into the memory
// limit, and a crash must end the evaluation, not the program.

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>
#include <fmt/std.h>

#include "core/json/any.hpp"
#include "core/text.hpp"
#include "extensions/exec/protocol.hpp"
#include "extensions/exec/sandbox.hpp"
#include "extensions/exec/script.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"
#include "platform/sandbox.hpp"

namespace exec::sandbox {

namespace process = platform::process;

namespace {

// How long past its timeout a child may take before it is killed: the child stops itself at
// the timeout, this covers its start and its answer.
constexpr auto grace = std::chrono::seconds(1);

process::Deadline deadline_after(const core::Duration& timeout) {
    auto now = process::Clock::now();
    auto left = std::chrono::duration_cast<process::Clock::duration>(timeout.chrono()) + grace;
    if (left > process::Deadline::max() - now) return process::Deadline::max();
    return now + left;
}

// The most that one line from the child can hold: an escaped JSON text of the final value,
// which the memory limit bounds and turning it into text may take up to `max_result`, or a
// piece of console text.
std::size_t line_limit(const Exec& limits) {
    auto bound = [](std::uint64_t n, std::uint64_t factor) {
        return n > SIZE_MAX / 8 ? SIZE_MAX / 8 : static_cast<std::size_t>(n * factor);
    };
    return bound(std::max<std::uint64_t>(limits.memory_limit, max_result), 4) +
           bound(limits.output_cap, 6) + (1 << 20);
}

std::string crashed(std::string_view why) {
    return fmt::format("the JavaScript engine crashed ({})", why);
}

// What the child is confined to before it reads its request, which carries the engine's own
// limits: a bound for an engine that was taken over, above any evaluation's memory limit and
// past the longest timeout.
constexpr platform::sandbox::Limits child_limits{std::uint64_t{4} << 30, 75};
// The largest freed block that the child keeps for reuse: the most that the C library takes.
constexpr std::uint64_t kept_blocks = 32 << 20;

// What the child said, line by line.
struct Answer {
    std::uint64_t output_cap = 0;
    std::string output;
    std::optional<protocol::Finished> finished;
    std::optional<std::string> failed;
    std::optional<std::string> notice;
    bool invalid = false;
    bool first = true;

    void take(std::string_view line) {
        auto message = protocol::read_message(line);
        bool was_first = std::exchange(first, false);
        if (!message) {
            invalid = true;
            return;
        }
        if (auto* said = std::get_if<protocol::Notice>(&*message)) {
            // said before the request was read; later, it could only be the script's
            if (!was_first) {
                invalid = true;
                return;
            }
            notice = std::move(said->message);
        } else if (auto* piece = std::get_if<protocol::Output>(&*message)) {
            // the child keeps to the cap; more is no answer of the sandbox's
            if (output.size() + piece->text.size() > output_cap) {
                invalid = true;
                return;
            }
            output += piece->text;
        } else if (auto* done = std::get_if<protocol::Finished>(&*message)) {
            finished = std::move(*done);
        } else if (auto* failure = std::get_if<protocol::Failed>(&*message)) {
            failed = std::move(failure->message);
        }
    }
};

// Reads lines from the child until its output ends; false when the deadline passed first.
bool listen(process::Pipe& pipe, process::Deadline deadline, std::size_t limit, Answer& answer) {
    std::vector<char> buffer(1 << 16);
    std::string pending;
    std::size_t scanned = 0;  // of `pending`, known to hold no line feed
    for (;;) {
        auto got = pipe.read(buffer, deadline);
        if (!got) {
            if (got.error() == std::errc::timed_out) return false;
            answer.invalid = true;
            return true;
        }
        if (*got == 0) {
            if (!pending.empty()) answer.invalid = true;  // cut off in the middle of a line
            return true;
        }
        pending.append(buffer.data(), *got);
        std::size_t start = 0;
        for (std::size_t end;
             (end = pending.find('\n', std::max(start, scanned))) != std::string::npos;
             start = end + 1)
            answer.take(std::string_view(pending).substr(start, end - start));
        pending.erase(0, start);
        scanned = pending.size();
        if (pending.size() > limit || answer.invalid) {
            answer.invalid = true;
            return true;
        }
    }
}

Evaluation finished_evaluation(std::string output, protocol::Finished finished) {
    Evaluation evaluation;
    evaluation.output = std::move(output);
    evaluation.error = std::move(finished.error);
    if (finished.value) {
        auto value = core::json::read_text(core::json::any, *finished.value);
        if (value) evaluation.value = std::move(*value);
    }
    evaluation.output_truncated = finished.output_truncated;
    evaluation.timed_out = finished.timed_out;
    return evaluation;
}

// Every child would say the same: once is enough.
void warn_once(const std::string& notice) {
    static std::once_flag warned;
    std::call_once(
        warned, [&] { fmt::print(stderr, "Warning: {}\n", core::text::escape_controls(notice)); });
}

void emit(const protocol::Message& message) {
    auto text = protocol::line(message);
    std::fwrite(text.data(), 1, text.size(), stdout);
    std::fflush(stdout);
}

// Console text on its way to the parent, sent in pieces: a script that logs in a loop does not
// pay for a message per line, yet what it wrote reaches the parent before a crash or a hang as
// far as can be: a piece goes at once after a pause, and whenever the engine polls.
class OutputStream {
  public:
    void write(std::string_view piece) {
        pending_ += piece;
        auto now = std::chrono::steady_clock::now();
        if (pending_.size() >= max_pending || now - sent_ >= pause) flush(now);
    }
    void flush(std::chrono::steady_clock::time_point now = std::chrono::steady_clock::now()) {
        if (pending_.empty()) return;
        sent_ = now;
        emit(protocol::Output{std::move(pending_)});
        pending_.clear();
    }

  private:
    static constexpr std::size_t max_pending = 1 << 16;
    static constexpr auto pause = std::chrono::milliseconds(10);
    std::string pending_;
    std::chrono::steady_clock::time_point sent_{};
};

}  // namespace

core::Result<Evaluation> evaluate(const std::string& code, const nlohmann::json& input,
                                  const Exec& limits) {
    auto helper = limits.helper;
    if (helper.empty()) {
        auto own = process::current_executable();
        if (!own)
            return core::fail(
                fmt::format("failed to create the JavaScript runtime: {}", own.error().message()));
        helper = std::move(*own);
    }
    process::Command command;
    command.program = helper;
    command.arguments = {std::string(protocol::child_argument)};
    command.input = process::Stdio::Pipe;
    command.output = process::Stdio::Pipe;
    command.error = process::Stdio::Null;
    // The model's code must not reach korvel's keys, even through a flaw of the engine.
    command.inherit_environment = false;
    // The time zone is the one variable it gets: its local time is the user's.
    if (auto zone = platform::env::get("TZ")) command.environment.emplace_back("TZ", *zone);

    auto deadline = deadline_after(limits.timeout);
    // what a child leaves behind comes back here, to end with korvel
    static std::once_flag adopting;
    std::call_once(adopting, process::adopt_orphans);
    auto child = process::Child::spawn(command);
    if (!child)
        return core::fail(
            fmt::format("failed to create the JavaScript runtime: cannot start {}: {}", helper,
                        child.error().message()));

    protocol::Request request{code,
                              input.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace),
                              limits.memory_limit,
                              limits.stack_size,
                              limits.output_cap,
                              limits.timeout.secs,
                              limits.timeout.nanos};
    // A child that is gone already shows in what it answers and how it ended.
    (void)child->input->write(protocol::write(request), deadline);
    child->input->close();

    Answer answer{limits.output_cap};
    bool in_time = listen(*child->output, deadline, line_limit(limits), answer);
    if (in_time && !answer.invalid) {
        auto ended = child->wait(deadline);
        in_time = ended || ended.error() != std::errc::timed_out;
    }
    if (!in_time || answer.invalid) child->kill();
    auto status = child->wait();
    if (answer.notice) warn_once(*answer.notice);

    if (answer.failed) return core::fail(std::move(*answer.failed));
    if (answer.finished)
        return finished_evaluation(std::move(answer.output), std::move(*answer.finished));
    Evaluation evaluation;
    evaluation.output = std::move(answer.output);
    if (!in_time) {
        evaluation.error = fmt::format("timed out after {} ms", limits.timeout.millis());
        evaluation.timed_out = true;
    } else if (answer.invalid) {
        evaluation.error = crashed("it sent an invalid answer");
    } else if (status && status->signal && process::signal_name(*status->signal) == "SYS") {
        evaluation.error =
            "the sandbox stopped the JavaScript engine: it made a system call that the sandbox "
            "does not allow";
    } else {
        evaluation.error = crashed(status ? process::describe(*status) : status.error().message());
    }
    return evaluation;
}

namespace {

// The evaluation of the one request on standard input; the exit code.
int answer_request() {
    std::string text;
    char buffer[1 << 16];
    while (std::size_t got = std::fread(buffer, 1, sizeof buffer, stdin))
        text.append(buffer, got);
    auto request = protocol::read_request(text);
    if (!request) {
        emit(protocol::Failed{"invalid evaluation request: " + request.error().message()});
        return 2;
    }
    Exec limits;
    limits.memory_limit = request->memory_limit;
    limits.stack_size = request->stack_size;
    limits.output_cap = request->output_cap;
    limits.timeout = {request->timeout_secs, request->timeout_nanos};
    OutputStream output;
    Hooks hooks{[&output](std::string_view piece) { output.write(piece); },
                [&output] { output.flush(); }};
    auto evaluation =
        evaluate_here(request->code, request->input, limits, hooks, Teardown::Abandon);
    output.flush();
    if (!evaluation) {
        emit(protocol::Failed{evaluation.error().message()});
        return 0;
    }
    protocol::Finished finished{std::move(evaluation->error), std::nullopt,
                                evaluation->output_truncated, evaluation->timed_out};
    if (evaluation->value) {
        // a value that the reader took is never too deep for the writer
        if (auto value = core::json::write_text(core::json::any, *evaluation->value))
            finished.value = std::move(*value);
    }
    emit(finished);
    return 0;
}

}  // namespace

core::Result<std::optional<std::string>> confine_child() {
    // Buffers of its own for both streams: the confined child may not ask how they are set up.
    static char input_buffer[1 << 16];
    static char output_buffer[1 << 16];
    std::setvbuf(stdin, input_buffer, _IOFBF, sizeof input_buffer);
    std::setvbuf(stdout, output_buffer, _IOFBF, sizeof output_buffer);
    platform::sandbox::keep_freed_memory(kept_blocks);
    auto confined = platform::sandbox::confine(child_limits);
    if (!confined)
        return core::fail("failed to confine the JavaScript sandbox: " +
                          confined.error().message());
    if (confined->still_root)
        return fmt::format(
            "the JavaScript sandbox runs scripts as root: it cannot switch to an unprivileged "
            "user ({})",
            confined->still_root->message());
    return std::nullopt;
}

std::optional<int> child_entry(int argc, char** argv) {
    if (argc != 2 || argv[1] != protocol::child_argument) return std::nullopt;
    int code = 2;
    if (auto confined = confine_child(); !confined) {
        emit(protocol::Failed{confined.error().message()});
    } else {
        if (*confined) emit(protocol::Notice{std::move(**confined)});
        code = answer_request();
    }
    std::fflush(stdout);
    // Without exit handlers: the leak check of the sanitizers' runtime stops the world with calls
    // that the sandbox does not allow, and the engine is left to the end of the process anyway.
    std::_Exit(code);
}

}  // namespace exec::sandbox
