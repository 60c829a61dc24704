#pragma once

#include <cstddef>

namespace platform::memory {

// Asks the system to back the untouched memory at `data` with large pages, so that filling a
// big fresh buffer takes few page faults. Only a hint: nothing happens where it is not offered.
void prefer_large_pages(void* data, std::size_t size);

// Lets the allocator keep at most `count` pools of free memory for the process's threads (it
// keeps one per thread by default, up to a multiple of the processors), so that what many
// short-lived threads let go of can be handed back.
void limit_pools(int count);

// Hands the memory that the allocator keeps free back to the system, so that what a long-lived
// process let go of leaves its resident size too.
void release_free();

}  // namespace platform::memory
