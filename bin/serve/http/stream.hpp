#pragma once

#include <chrono>
#include <cstddef>
#include <memory>

#include <httplib.h>

#include "bin/serve/http/reply.hpp"
#include "core/timed_iterator.hpp"
#include "core/transport.hpp"

// The server-sent event stream of a watched session.
namespace korvel::serve::http::stream {

using Update = core::transport::watch::Update;

// What one write takes at most of the updates waiting, so that a client that lags behind gets
// fewer, larger writes without one growing without bound.
inline constexpr std::size_t capacity = 64;
// How long a stream stays silent before it writes a comment.
inline constexpr std::chrono::seconds idle{15};

// Answers with the stream of `updates`, written as frames on the request's thread until the
// session is removed, the updates end or the client goes away (a write the client does not take
// within the server's write timeout fails); the watch is let go of then.
void send(std::unique_ptr<core::TimedIterator<Update>> updates, const reply::Headers& extra,
          httplib::Response& response, std::chrono::milliseconds keep_alive = idle);

}  // namespace korvel::serve::http::stream
