/*
 * Passes memory hints to the kernel and to glibc's allocator, ignoring their results.
 */
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>

#include "platform/memory.hpp"

namespace platform::memory {

void prefer_large_pages(void* data, std::size_t size) {
    static const auto page = static_cast<std::uintptr_t>(::sysconf(_SC_PAGESIZE));
    auto start = reinterpret_cast<std::uintptr_t>(data);
    // madvise needs a page-aligned start, so the range shrinks to whole pages: with 4096-byte
    // pages, 10000 bytes at 5000 become 8192 to 12288.
    auto first = (start + page - 1) & ~(page - 1);
    auto last = (start + size) & ~(page - 1);
    if (last <= first) return;
    (void)::madvise(reinterpret_cast<void*>(first), last - first, MADV_HUGEPAGE);
}

void limit_pools(int count) {
    (void)::mallopt(M_ARENA_MAX, count);
}

void release_free() {
    (void)::malloc_trim(0);
}

}  // namespace platform::memory
