#pragma once

#include <cstddef>
#include <functional>
#include <system_error>

namespace mcp::sync {

// How many servers are worked on at the same time: each waits for its server on a thread of
// its own, so this is far above any real count of servers, so that start-up waits only as long
// as the slowest one; threads stay bounded for thousands.
inline constexpr std::size_t pool_size = 256;

// Runs `work` for every index below `count` on at most `limit` threads at a time, and returns
// when every index has been worked on. A thread that cannot be started leaves its share to the
// threads already running; when none could be started at all, `unstarted` is called with the
// failure for every index instead. `work` must not throw.
void for_each(std::size_t count, std::size_t limit, const std::function<void(std::size_t)>& work,
              const std::function<void(std::size_t, const std::system_error&)>& unstarted);

}  // namespace mcp::sync
