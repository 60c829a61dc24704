#include "extensions/web/src/html/tree_memory.hpp"

#include <algorithm>
#include <cstdlib>
#include <new>

#include <sanitizer/asan_interface.h>

namespace web::html {

Tree::Memory::~Memory() {
    for (Large* at = large_.next; at != &large_;) {
        Large* next = at->next;
        std::free(at);
        at = next;
    }
    while (slabs_) {
        void* before = *static_cast<void**>(slabs_);
        ASAN_UNPOISON_MEMORY_REGION(slabs_, slab_bytes);
        std::free(slabs_);
        slabs_ = before;
    }
}

void Tree::Memory::end(Why reason) {
    why = reason;
    std::longjmp(*escape, 1);
}

void Tree::Memory::check(std::size_t more) {
    if (!escape) return;
    if (more > budget - held_ || pieces_ >= most_pieces) end(Why::Budget);
    if (stop && stop->every(asked_)) end(Why::Stopped);
}

void* Tree::Memory::fresh(std::size_t bytes) {
    void* block = std::malloc(bytes);
    if (!block) {
        if (escape) end(Why::Refused);
        throw std::bad_alloc();
    }
    held_ += bytes;
    return block;
}

// Under the address sanitizer, the slabs' free bytes and freed blocks are poisoned, so that
// what reaches past a block is still caught.
void* Tree::Memory::small(std::size_t words) {
    std::size_t bytes = words * word;
    void* spare = spare_[words];
    check(!spare && left_ < bytes ? slab_bytes : 0);  // only a new slab adds to what is held
    if (spare) {
        ASAN_UNPOISON_MEMORY_REGION(spare, bytes - word);
        spare_[words] = *static_cast<void**>(spare);
        ++pieces_;
        return spare;
    }
    if (left_ < bytes) {
        void* slab = fresh(slab_bytes);
        *static_cast<void**>(slab) = slabs_;
        slabs_ = slab;
        cut_ = static_cast<char*>(slab) + alignof(std::max_align_t);
        left_ = slab_bytes - alignof(std::max_align_t);
        ASAN_POISON_MEMORY_REGION(cut_, left_);
    }
    ASAN_UNPOISON_MEMORY_REGION(cut_, bytes);
    auto* block = reinterpret_cast<std::uint64_t*>(cut_);
    cut_ += bytes;
    left_ -= bytes;
    *block = words;
    ++pieces_;
    return block + 1;
}

void* Tree::Memory::allocate(std::size_t size) {
    // Room for the link of a freed block, and the word before.
    std::size_t words = (std::max(size, word) + word - 1) / word + 1;
    if (words * word <= largest_small) return small(words);
    std::size_t total = sizeof(Large) + size;
    check(total);
    auto* header = static_cast<Large*>(fresh(total));
    *header = {&large_, large_.next, total, 0};
    large_.next->previous = header;
    large_.next = header;
    ++pieces_;
    return header + 1;
}

void Tree::Memory::release(void* pointer) {
    if (!pointer) return;
    --pieces_;
    std::uint64_t words = static_cast<std::uint64_t*>(pointer)[-1];
    if (words != 0) {
        *static_cast<void**>(pointer) = spare_[words];
        spare_[words] = pointer;
        ASAN_POISON_MEMORY_REGION(pointer, words * word - word);
        return;
    }
    Large* header = static_cast<Large*>(pointer) - 1;
    header->previous->next = header->next;
    header->next->previous = header->previous;
    held_ -= header->size;
    std::free(header);
}

}  // namespace web::html
