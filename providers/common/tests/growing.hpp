#pragma once

// Sessions that grow as they are recorded, for the tests of requests built on what the last
// request of a session kept.

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/session.hpp"
#include "core/time.hpp"

namespace fake {

// The first `count` events, recorded one at a time: each at a time of its own.
inline core::session::Session recorded(const std::vector<core::session::Event>& events,
                                       std::size_t count, std::string id = "s1") {
    core::session::Session session;
    session.id = std::move(id);
    for (std::size_t i = 0; i < count; ++i)
        session.events.emplace_back(core::Time{} + std::chrono::milliseconds(i + 1), events[i]);
    return session;
}

// The events of the parts, one after another.
inline std::vector<core::session::Event> joined(
    std::vector<std::vector<core::session::Event>> parts) {
    std::vector<core::session::Event> all;
    for (auto& part : parts)
        all.insert(all.end(), part.begin(), part.end());
    return all;
}

// Calls `request(kept, session, count)` with the session after each of its events, and after
// every 5, 9 and 13 (as when another process adds several at once); each series starts with
// nothing kept.
template <class Kept, class Request>
void each_request(const std::vector<core::session::Event>& events, Request&& request) {
    for (std::size_t stride : {1, 5, 9, 13}) {
        Kept kept;
        for (std::size_t count = 1; count <= events.size(); count += stride) {
            SCOPED_TRACE(fmt::format("{} events, {} at a time", count, stride));
            request(kept, recorded(events, count), count);
        }
    }
}

}  // namespace fake
