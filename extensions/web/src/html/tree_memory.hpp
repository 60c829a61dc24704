#pragma once

#include <array>
#include <csetjmp>
#include <cstddef>
#include <cstdint>

#include "extensions/web/src/html/tree.hpp"

namespace web::html {

// All that gumbo allocates for a tree: counted against the budget, and freed at once with the
// tree, without gumbo's own recursive clean-up. Most of gumbo's blocks are small (nodes of 128
// bytes, vectors and texts of a few), so those are cut from slabs with one word before each
// that tells its size, and a freed one waits in a list of its size for the next. Larger blocks
// are linked into a list of their own. Budget and pieces are checked only while gumbo parses:
// past either, or once the stop says so, the allocator jumps back out of the parse.
struct Tree::Memory {
    Memory() = default;
    Memory(const Memory&) = delete;
    Memory& operator=(const Memory&) = delete;
    ~Memory();

    void* allocate(std::size_t size);
    void release(void* pointer);

    std::size_t budget = 0;
    std::size_t most_pieces = 0;
    const Stop* stop = nullptr;
    // Set while gumbo parses: where the allocator jumps to end the parse.
    std::jmp_buf* escape = nullptr;
    enum class Why { None, Budget, Stopped, Refused } why = Why::None;

  private:
    static constexpr std::size_t word = sizeof(std::uint64_t);
    static constexpr std::size_t largest_small = 256;  // with its word
    static constexpr std::size_t slab_bytes = std::size_t{64} << 10;

    // Before the bytes of a large block; its last word is 0, where a small block's tells its
    // size in words.
    struct Large {
        Large* previous;
        Large* next;
        std::size_t size;
        std::uint64_t small_words;
    };
    static_assert(sizeof(Large) % alignof(std::max_align_t) == 0);

    // Only gumbo's own frames (C, nothing to unwind) lie between this and the jump's target.
    [[noreturn]] void end(Why reason);
    // Past the budget or the pieces, or when the stop says so, while gumbo parses.
    void check(std::size_t more);
    void* fresh(std::size_t bytes);  // from malloc, or the parse ends
    void* small(std::size_t words);

    Large large_{&large_, &large_, 0, 0};
    void* slabs_ = nullptr;  // each slab's first word points to the one before
    char* cut_ = nullptr;    // the free end of the newest slab
    std::size_t left_ = 0;
    std::array<void*, largest_small / word + 1> spare_{};  // freed small blocks by size
    std::size_t held_ = 0;
    std::size_t pieces_ = 0;
    std::size_t asked_ = 0;
};

}  // namespace web::html
