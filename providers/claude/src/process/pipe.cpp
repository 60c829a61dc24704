#include "providers/claude/src/process/pipe.hpp"

#include <array>
#include <chrono>

#include "platform/thread.hpp"

namespace claude::process::pipe {

namespace {

using namespace std::chrono_literals;

// Every blocking read or write waits at most this before the stop flag is tested again.
constexpr auto turn = 10ms;

// A write of at most this many bytes to a pipe is all or nothing, so a write cut short by its
// deadline leaves no part of the chunk written.
constexpr std::size_t atomic_write = 4096;

platform::process::Deadline next_turn() {
    return platform::process::Clock::now() + turn;
}

bool timed_out(const std::error_code& error) {
    return error == std::errc::timed_out;
}

}  // namespace

void Stderr::append(std::string_view bytes) {
    if (bytes.size() >= tail_limit) {
        tail.assign(bytes.substr(bytes.size() - tail_limit));
        return;
    }
    auto room = tail_limit - bytes.size();
    if (tail.size() > room) tail.erase(0, tail.size() - room);
    tail.append(bytes);
}

void stdout_worker(platform::process::Pipe pipe, core::Sender<Incoming> items,
                   std::shared_ptr<State> state) {
    platform::thread::set_name("claude-stdout");
    std::array<char, chunk_size> buffer{};
    while (!state->stop.load()) {
        auto got = pipe.read(buffer, next_turn());
        if (!got && timed_out(got.error())) continue;
        Incoming item = !got        ? Incoming(got.error())
                        : *got == 0 ? Incoming(EndOfFile{})
                                    : Incoming(std::string(buffer.data(), *got));
        bool last = !std::holds_alternative<std::string>(item);
        // A full channel holds the child back; the owner closes its end before joining.
        if (state->stop.load() || !items.send(std::move(item)) || last) break;
    }
}

void stderr_worker(platform::process::Pipe pipe, std::shared_ptr<State> state) {
    platform::thread::set_name("claude-stderr");
    std::array<char, chunk_size> buffer{};
    while (!state->stop.load()) {
        auto got = pipe.read(buffer, next_turn());
        if (!got && timed_out(got.error())) continue;
        std::lock_guard lock(state->mutex);
        if (!got) {
            state->capture.error = got.error();
            break;
        }
        if (*got == 0) break;
        state->capture.append(std::string_view(buffer.data(), *got));
    }
    std::lock_guard lock(state->mutex);
    state->capture.finished = true;
}

void stdin_worker(platform::process::Pipe pipe, core::Receiver<WriteRequest> requests,
                  std::shared_ptr<State> state) {
    platform::thread::set_name("claude-stdin");
    while (!state->stop.load()) {
        auto request = requests.recv_for(turn);
        if (!request) {
            if (request.error() == core::RecvError::Closed) return;
            continue;
        }
        std::string_view rest = request->bytes;
        std::expected<void, std::error_code> answer;
        while (!rest.empty()) {
            if (state->stop.load()) return;
            auto part = rest.substr(0, atomic_write);
            auto written = pipe.write(part, next_turn());
            if (!written && timed_out(written.error())) continue;
            if (!written) {
                answer = std::unexpected(written.error());
                break;
            }
            rest.remove_prefix(part.size());
        }
        (void)request->reply.send(answer);
        if (!answer) return;
    }
}

}  // namespace claude::process::pipe
