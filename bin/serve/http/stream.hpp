#pragma once

#include <chrono>

#include <httplib.h>

#include "bin/serve/http/reply.hpp"
#include "core/channel.hpp"
#include "core/iterator.hpp"
#include "core/transport.hpp"

// The server-sent event stream of a watched session.
namespace korvel::serve::http::stream {

using Update = core::transport::watch::Update;

// Room for updates between a watch and a slow client.
inline constexpr std::size_t capacity = 64;
// How long a stream stays silent before it writes a comment.
inline constexpr std::chrono::seconds idle{15};

// Answers with the stream of `updates`: a forwarder thread moves them into a bounded channel,
// and the request's thread writes them as frames until the session is removed, the updates end
// or the client goes away.
void send(core::IteratorPtr<Update> updates, const reply::Headers& extra,
          httplib::Response& response, std::chrono::milliseconds keep_alive = idle);

// Queues the update for the stream's writer, waiting up to `patience` for room: false when the
// writer is gone or stayed full, and the forwarder then stops.
bool forward(const core::Sender<Update>& sender, Update update,
             std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace korvel::serve::http::stream
