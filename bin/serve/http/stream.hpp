#pragma once

#include <chrono>

#include "core/channel.hpp"
#include "core/transport.hpp"

// The server-sent event stream of a watched session.
namespace korvel::serve::http::stream {

using Update = core::transport::watch::Update;

// Room for updates between a watch and a slow client.
inline constexpr std::size_t capacity = 64;

// Queues the update for the stream's writer, waiting up to `patience` for room: false when the
// writer is gone or stayed full, and the forwarder then stops.
bool forward(const core::Sender<Update>& sender, Update update,
             std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace korvel::serve::http::stream
