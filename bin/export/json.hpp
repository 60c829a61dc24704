#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json_fwd.hpp>

#include "core/session.hpp"
#include "core/time.hpp"

// The JSON form of a session: every recorded event in its stored form, with its position and
// time. `run --format events` writes the same objects, one a line.
namespace korvel::export_::json {

// Whole milliseconds since the Unix epoch: 0 before it, the largest value beyond 64 bits.
std::uint64_t milliseconds(core::Time time);

// The stored form of the event with "index" and "time" added; only those two when it cannot be
// encoded. nlohmann's objects keep their keys in byte order at every level.
nlohmann::json event(std::size_t index, core::Time time, const core::session::Event& event);

// The event as written: compact, invalid UTF-8 replaced.
std::string line(std::size_t index, core::Time time, const core::session::Event& event);

// {"createdAt", "events", "id"} pretty-printed with two-space indentation, ending in a line feed;
// with "unreadable": [{"reason", "storedPosition"}] for the stored events that loading left out,
// each by the store's position of its row (not an "index" of the events exported).
std::string render(const core::session::Session& session);

}  // namespace korvel::export_::json
