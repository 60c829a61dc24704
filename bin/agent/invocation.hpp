#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "bin/agent/observer.hpp"
#include "core/provider.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"

namespace korvel::agent::invocation {

// Where the last attempt's events start in the session, and whether that attempt delivered a
// completion without error while the user had not interrupted.
struct Invoked {
    std::size_t position = 0;
    bool completed = false;
};

// A source of random 64-bit numbers for the retry waits' jitter.
using Random = std::function<std::uint64_t()>;
std::uint64_t random_u64();

// What bounds the retries: the time that the attempts and the waits between them may take in
// all, and the clock that times the attempts.
struct Budget {
    std::chrono::nanoseconds total = std::chrono::seconds(120);
    std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

// One model invocation: streams the answer into the session and the observer, and retries a
// failure the provider marked retryable (at most 4 times, a time-out once, while the attempts
// and the waits take at most 120 s in all).
core::Result<Invoked> invoke(core::provider::ModelProvider& provider,
                             const core::provider::ModelInfo& model,
                             core::session::Session& session,
                             const std::optional<std::string>& system,
                             const std::vector<core::extension::tool::ToolInfo>& tools,
                             Observer& observer, const Random& random = random_u64,
                             const Budget& budget = {});

}  // namespace korvel::agent::invocation
