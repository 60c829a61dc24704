/*
 * Writes text to standard output and standard error and flushes it at once. The plain functions
 * take the stream's lock, while the locked ones rely on the caller holding it. Standard output
 * goes through put_output, which stops for good after the first failed write and leaves the cause
 * in the shared state until it is asked for.
 */
#include "bin/console/output.hpp"

#include <cerrno>
#include <cstdio>

#include <fmt/format.h>

namespace korvel::console {

namespace {

// Guarded by the stdout lock.
struct OutputState {
    bool closed = false;  // after a failure, nothing more is written
    std::optional<std::error_code> failure;
};

OutputState& output_state() {
    static auto* state = new OutputState;
    return *state;
}

// Whether the whole text reached the stream.
bool put(std::FILE* stream, std::string_view text) {
    bool written = text.empty() || std::fwrite(text.data(), 1, text.size(), stream) == text.size();
    // The flush runs even after a short write, and brings out errors that buffering would
    // otherwise hide until later.
    return std::fflush(stream) == 0 && written;
}

void put_output(std::string_view text) {
    auto& state = output_state();
    if (state.closed) return;
    // Cleared so that an old errno isn't taken for the cause of this failure.
    errno = 0;
    if (put(stdout, text)) return;
    int error = errno;
    state.closed = true;
    // A broken pipe closes the output too but leaves no failure to report.
    if (error != EPIPE) state.failure = std::error_code(error, std::generic_category());
}

}  // namespace

// Never destroyed: threads may still write while the process exits.
std::mutex& stdout_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

std::mutex& stderr_lock() {
    static auto* lock = new std::mutex;
    return *lock;
}

void print(std::string_view text) {
    std::lock_guard lock(stdout_lock());
    put_output(text);
}

void print_error(std::string_view text) {
    std::lock_guard lock(stderr_lock());
    (void)put(stderr, text);
}

void print_locked(std::string_view text) {
    put_output(text);
}

void print_error_locked(std::string_view text) {
    (void)put(stderr, text);
}

std::optional<std::error_code> output_failure() {
    std::lock_guard lock(stdout_lock());
    return output_state().failure;
}

std::optional<std::error_code> output_failure_locked() {
    return output_state().failure;
}

std::string failure_text(std::string_view what, std::error_code failure) {
    return fmt::format("cannot write {}: {} (os error {})", what, failure.message(),
                       failure.value());
}

}  // namespace korvel::console
