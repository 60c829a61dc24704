#pragma once

#include <mutex>
#include <string_view>

// Writing to the standard streams from several threads: each stream has one lock, and a piece
// is written and flushed under it. Write errors are ignored: a closed pipe must not end a turn.
namespace korvel::run {

std::mutex& stdout_lock();
std::mutex& stderr_lock();

// Writes and flushes under the stream's lock.
void print(std::string_view text);
void print_error(std::string_view text);

// The same, for a caller that already holds the lock.
void print_locked(std::string_view text);
void print_error_locked(std::string_view text);

}  // namespace korvel::run
