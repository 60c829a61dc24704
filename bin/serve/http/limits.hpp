#pragma once

#include <chrono>
#include <cstddef>
#include <optional>

namespace korvel::serve::http {

// What the server holds of its clients at most, and how long it waits for them.
struct Limits {
    std::size_t connections = 1024;                // open at once
    std::size_t streams = 960;                     // event streams open at once: fewer than the
                                                   // connections, so that room is kept for
                                                   // other requests
    std::size_t head = 64u << 10;                  // bytes of a request line with its headers
    std::chrono::milliseconds head_time{10'000};   // from a head's first byte to its end
    std::chrono::milliseconds idle{5'000};         // before a request's first byte
    std::chrono::milliseconds stranger{2'000};     // for another user's head, from the connection
                                                   // on, until its token has been seen
    std::chrono::milliseconds read{5'000};         // for each read of a body
    std::chrono::milliseconds write{30'000};       // for a client to take some of an answer
    std::chrono::milliseconds keep_alive{15'000};  // of silence before a stream's comment
    std::size_t loops = 0;                         // event loops that share the connections;
                                                   // 0: one for each core, up to 4
    std::size_t workers = 4;                       // threads that run the routes
    std::size_t waiting_workers = 64;              // more, for routes that may wait on the
                                                   // outside world, started as they are needed
};

// The limits with their connections and streams kept below `descriptors`, the most the process
// may hold open, with room left for what the sessions' own work opens: a quarter of them, and
// at least 64.
Limits within(Limits limits, std::optional<std::size_t> descriptors);

}  // namespace korvel::serve::http
