#include "bin/run/output.hpp"

#include "bin/run/streams.hpp"
#include "platform/terminal.hpp"

#include <cstdio>

namespace korvel::run {

namespace {

void put(std::FILE* stream, std::string_view text) {
    if (!text.empty()) (void)std::fwrite(text.data(), 1, text.size(), stream);
    (void)std::fflush(stream);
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
    put(stdout, text);
}

void print_error(std::string_view text) {
    std::lock_guard lock(stderr_lock());
    put(stderr, text);
}

void print_locked(std::string_view text) {
    put(stdout, text);
}

void print_error_locked(std::string_view text) {
    put(stderr, text);
}

Streams Streams::standard() {
    return {print, print_error, platform::terminal::is_terminal(platform::terminal::Stream::Error)};
}

}  // namespace korvel::run
