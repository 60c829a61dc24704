#pragma once

#include <cstddef>

namespace platform::memory {

// Asks the system to back the untouched memory at `data` with large pages, so that filling a
// big fresh buffer takes few page faults. Only a hint: nothing happens where it is not offered.
void prefer_large_pages(void* data, std::size_t size);

}  // namespace platform::memory
