#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session.hpp"

// Which recorded events of a session a provider replays, and how the remains of an interrupted
// answer are replayed.
namespace provider_common::history {

struct Entry {
    std::size_t position;  // in the session, every event counted
    std::reference_wrapper<const core::session::Event> event;
    // The event when the session does not hold it (see `view`); `event` refers to it.
    std::shared_ptr<const core::session::Event> made = nullptr;
};

// Why a call that no recorded result answers did not run.
inline constexpr std::string_view ended_reason = "korvel ended before the tool finished";

// The session's events with rollbacks applied, from the last remaining compaction on, so that
// every tool call replayed is answered. The entries refer to the session's events, except for
// those made here:
// - a finished answer whose calls cannot be told apart (an empty or a shared id) was never run:
//   an interrupt before its completion makes it replay as an interrupted answer, and the results
//   recorded for its calls before the next invocation are left out;
// - a call of a finished answer that no result answers before the next prompt, invocation or
//   compaction, or the end (the process ended first), gets a not-run result for `ended_reason`
//   there; a result recorded for it later is left out. Such an entry takes the position of the
//   entry it precedes (or the number of events at the end).
// With `room`, the bytes the history may take in a request, its items are shortened to fit (see
// `fit`).
std::vector<Entry> view(const core::session::Session& session,
                        std::optional<std::uint64_t> room = std::nullopt);

// The text that stands for the conversation before a compaction.
std::string summary(std::string_view summary);

namespace interrupted {

// The text block of a tool call that never ran.
std::string tool(std::string_view id, std::string_view name, std::string_view arguments);

// The text block of thinking that cannot be replayed as thinking.
std::string thinking(std::string_view text);

// The response events of an interrupted model call, rewritten for replay.
struct Response {
    explicit Response(std::span<const std::reference_wrapper<const core::session::Event>> recorded);

    std::vector<core::session::Event> events;  // Response events, zero usage, one item each
    std::vector<std::pair<std::string, std::string>> calls;  // (id, name) replayed as real calls
    std::set<std::string> ids;  // every tool call id the answer named, in any form, even empty
};

}  // namespace interrupted

}  // namespace provider_common::history
