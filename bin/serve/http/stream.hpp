#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>

#include <httplib.h>

#include "bin/serve/http/reply.hpp"
#include "core/channel.hpp"
#include "core/iterator.hpp"
#include "core/transport.hpp"

// The server-sent event stream of a watched session.
namespace korvel::serve::http::stream {

using Update = core::transport::watch::Update;

// Room for updates between a watch and a slow client: what one write takes at most, and what
// waits in a forwarder's channel.
inline constexpr std::size_t capacity = 64;
// How long a stream stays silent before it writes a comment.
inline constexpr std::chrono::seconds idle{15};

// How a stream's writer tells its forwarder that it took updates, so that a forwarder waiting
// for room goes on at once.
class Room {
  public:
    void freed();
    // How many times room was freed so far.
    std::uint64_t seen() const;
    // Waits until room is freed after `seen` or until `deadline`.
    void wait(std::uint64_t seen, std::chrono::steady_clock::time_point deadline) const;

  private:
    mutable std::mutex mutex_;
    mutable std::condition_variable freed_;
    std::uint64_t count_ = 0;
};

// Answers with the stream of `updates`, written as frames on the request's thread until the
// session is removed, the updates end or the client goes away. A `core::TimedIterator` (a hub's
// watch) is read directly, at most `capacity` updates per write; any other sequence is moved by
// a forwarder thread into a channel of `capacity` updates.
void send(core::IteratorPtr<Update> updates, const reply::Headers& extra,
          httplib::Response& response, std::chrono::milliseconds keep_alive = idle);

// Queues the update for the stream's writer, waiting up to `patience` for room (woken by `room`,
// and looking again every 10 ms): false when the writer is gone or stayed full, and the forwarder
// then stops.
bool forward(const core::Sender<Update>& sender, const Room& room, Update update,
             std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace korvel::serve::http::stream
