#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bin/serve/http/reply.hpp"
#include "core/client.hpp"
#include "core/timed_iterator.hpp"
#include "core/transport.hpp"

// The server-sent event stream of a watched session.
namespace korvel::serve::http::stream {

using Update = core::transport::watch::Update;
using Source = core::TimedIterator<Update>;

// What one write takes at most of the updates waiting, so that a client that lags behind gets
// fewer, larger writes without one growing without bound.
inline constexpr std::size_t capacity = 64;
// How long a stream stays silent before it writes a comment.
inline constexpr std::chrono::seconds idle{15};
// The comment written then.
inline constexpr std::string_view keep_alive = ": keep-alive\n\n";

// The answer's head: the stream's type, no caching, the connection closing at its end, then
// `extra` in order.
std::string head(const reply::Headers& extra);

// The frames of one stream, taken from its source without waiting; it lets go of the source as
// soon as the stream ends.
class Writer {
  public:
    explicit Writer(std::unique_ptr<Source> source);

    // Asks for `ready` to be called, on any thread, when the source may have more; false when
    // the source cannot tell, so that `take` must be called now and then.
    bool notify(std::function<void()> ready);

    // The frames of what is waiting, at most `capacity` updates and about 64 KiB, as one write;
    // empty when nothing is (a repeated state writes nothing). `ended` once the stream is over:
    // the session was removed (its frame is the last one taken) or the updates ended.
    std::string take();
    bool ended() const { return !source_; }

  private:
    // Appends the update's frame; whether it is the stream's last.
    bool add(const Update& update, std::string& batch);

    std::unique_ptr<Source> source_;
    std::optional<core::client::State> last_state_;
};

}  // namespace korvel::serve::http::stream
