#pragma once

#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

// Writing to the standard streams from several threads: each stream has one lock, and a piece
// is written and flushed under it. A failed write never ends a turn. A write error on standard
// error is ignored; on standard output the first one is kept for the end of the command, and
// nothing more is written there. A broken pipe (the reader stopped reading) ends the output
// quietly.
namespace korvel::console {

std::mutex& stdout_lock();
std::mutex& stderr_lock();

// Writes and flushes under the stream's lock.
void print(std::string_view text);
void print_error(std::string_view text);

// The same, for a caller that already holds the lock.
void print_locked(std::string_view text);
void print_error_locked(std::string_view text);

// The first failure of writing standard output other than a broken pipe.
std::optional<std::error_code> output_failure();
// The same, for a caller that already holds the lock.
std::optional<std::error_code> output_failure_locked();

// "cannot write {what}: {cause} (os error {number})".
std::string failure_text(std::string_view what, std::error_code failure);

}  // namespace korvel::console
