#include "extensions/pdf/src/mupdf/worker.hpp"

#include <cstdlib>
#include <cstring>
#include <new>

extern "C" {
#include <mupdf/fitz.h>
}

namespace pdf::mupdf {

namespace {

// Every block carries its size in front, so that freeing can give its bytes back. The header
// keeps the block aligned for any type.
constexpr std::size_t header = alignof(std::max_align_t);

using Budget = Worker::Budget;

// MuPDF's work on a file runs on one thread, which alone reads and sets this.
thread_local bool refused = false;

void* counted_malloc(void* user, std::size_t size) {
    auto& budget = *static_cast<Budget*>(user);
    if (size > budget.limit - budget.used) return nullptr;
    auto* block = static_cast<unsigned char*>(std::malloc(header + size));
    if (!block) {
        refused = true;
        return nullptr;
    }
    std::memcpy(block, &size, sizeof size);
    budget.used += size;
    if (budget.used > budget.peak) budget.peak = budget.used;
    return block + header;
}

void counted_free(void* user, void* pointer) {
    if (!pointer) return;
    auto& budget = *static_cast<Budget*>(user);
    auto* block = static_cast<unsigned char*>(pointer) - header;
    std::size_t size;
    std::memcpy(&size, block, sizeof size);
    budget.used -= size;
    std::free(block);
}

void* counted_realloc(void* user, void* pointer, std::size_t size) {
    if (!pointer) return counted_malloc(user, size);
    if (size == 0) {
        counted_free(user, pointer);
        return nullptr;
    }
    auto& budget = *static_cast<Budget*>(user);
    auto* block = static_cast<unsigned char*>(pointer) - header;
    std::size_t old;
    std::memcpy(&old, block, sizeof old);
    if (size > old && size - old > budget.limit - budget.used) return nullptr;
    auto* grown = static_cast<unsigned char*>(std::realloc(block, header + size));
    if (!grown) {
        refused = true;
        return nullptr;
    }
    std::memcpy(grown, &size, sizeof size);
    budget.used = budget.used - old + size;
    if (budget.used > budget.peak) budget.peak = budget.used;
    return grown + header;
}

void quiet(void*, const char*) {}

}  // namespace

std::unique_ptr<Worker> Worker::create(std::size_t limit) {
    std::unique_ptr<Worker> worker(new Worker());
    worker->budget_.limit = limit;
    fz_alloc_context allocator{&worker->budget_, counted_malloc, counted_realloc, counted_free};
    // fz_new_context copies the allocator record and keeps only the budget's address.
    worker->context_ = fz_new_context(&allocator, nullptr, store_limit);
    if (!worker->context_) throw std::bad_alloc();
    fz_set_warning_callback(worker->context_, quiet, nullptr);
    fz_set_error_callback(worker->context_, quiet, nullptr);
    return worker;
}

bool Worker::memory_refused() {
    return refused;
}

void Worker::forget_refusals() {
    refused = false;
}

Worker::~Worker() {
    if (context_) fz_drop_context(context_);
}

}  // namespace pdf::mupdf
