#pragma once

#include <cstddef>
#include <memory>

struct fz_context;

// The MuPDF context of one PDF worker thread. MuPDF's objects are bound to the context that
// made them, and a context is never shared, so each worker makes its own and nothing else
// touches it.
namespace pdf::mupdf {

// What MuPDF may allocate for one document beyond the file's own bytes, and the part of that
// which its resource store (decoded fonts, images) may keep.
inline constexpr std::size_t allocation_limit = std::size_t{1} << 30;
inline constexpr std::size_t store_limit = std::size_t{64} << 20;

// What MuPDF may allocate for a file of `size` bytes: 64 MiB (room for the largest image a
// render may ask for, 16 million pixels) and 64 times its size, at most `allocation_limit`. A few
// bytes can name an object numbered in the millions, and MuPDF makes its table of objects as long
// as the largest number.
constexpr std::size_t allocation_limit_for(std::size_t size) {
    constexpr std::size_t base = std::size_t{64} << 20;
    constexpr std::size_t factor = 64;
    if (size >= (allocation_limit - base) / factor) return allocation_limit;
    return base + size * factor;
}

class Worker {
  public:
    // A fresh context whose allocations stop at `limit` bytes: past it, MuPDF's allocation
    // fails and its operation ends with an error, however big the file claims its streams
    // are. Warnings and errors are not printed. Throws std::bad_alloc when no context can be
    // made.
    static std::unique_ptr<Worker> create(std::size_t limit = allocation_limit);

    // Whether the system refused an allocation on this thread within the budget since the
    // last `forget_refusals`: the machine, not the file, ran short of memory.
    static bool memory_refused();
    static void forget_refusals();

    Worker(const Worker&) = delete;
    Worker& operator=(const Worker&) = delete;
    ~Worker();

    fz_context* context() const { return context_; }
    // Bytes that MuPDF holds now, and the most it held at once.
    std::size_t used() const { return budget_.used; }
    std::size_t peak() const { return budget_.peak; }

    struct Budget {
        std::size_t used = 0;
        std::size_t peak = 0;
        std::size_t limit = 0;
    };

  private:
    Worker() = default;
    Budget budget_;  // MuPDF's allocator holds its address
    fz_context* context_ = nullptr;
};

}  // namespace pdf::mupdf
