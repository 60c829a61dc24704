#pragma once

#include <cstdint>
#include <optional>

#include "core/session.hpp"
#include "providers/common/chat/chunk.hpp"

namespace provider_common::chat {

// Whether a count of the record could not be read; the record counts it as absent.
bool unreadable(const TokenUsage& usage);

// Usage records taken as snapshots: the last one's counts, and the last cost given.
struct Totals {
    std::optional<std::uint64_t> cost_ticks;
    std::uint64_t prompt = 0;
    std::uint64_t cached = 0;
    std::uint64_t completion = 0;
    std::uint64_t reasoning = 0;

    void record(const TokenUsage& usage);
    // Cached tokens out of the input, reasoning added to the output, ticks as dollars.
    core::session::Usage usage() const;
};

// Usage records whose counts only ever grow: each count is the largest any record gave, so a
// record repeated on every chunk, or at two levels of one, counts once.
struct Largest {
    std::uint64_t prompt = 0;
    std::uint64_t completion = 0;
    std::uint64_t cached = 0;
    std::uint64_t cache_write = 0;
    std::uint64_t reasoning = 0;

    void record(const TokenUsage& usage);
    // Cache reads, then cache writes, out of the input; reasoning is part of the output.
    core::session::Usage usage() const;
};

// Usage records as increments over the highest counts seen, handed out as they are reported.
class Increments {
  public:
    // Absent counts are 0.
    void report(std::uint64_t prompt, std::uint64_t hits, std::uint64_t completion,
                std::uint64_t reasoning);
    void record(const TokenUsage& usage);
    // What was reported since the last take.
    core::session::Usage take();

  private:
    core::session::Usage pending_;
    std::uint64_t reported_input_ = 0, reported_output_ = 0, reported_cache_read_ = 0,
                  reported_reasoning_ = 0;
    std::uint64_t highest_prompt_ = 0, highest_hits_ = 0, highest_completion_ = 0,
                  highest_reasoning_ = 0;
};

}  // namespace provider_common::chat
