#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

// Where a fuzz program cuts its input to feed it in pieces, to check that pieces give what the
// whole gives: after every byte, and at places the input's own hash picks (so that a replay cuts
// the same way).
namespace fuzz {

// 1, 2, …, size − 1.
inline std::vector<std::size_t> every_byte(std::size_t size) {
    std::vector<std::size_t> cuts;
    for (std::size_t i = 1; i < size; ++i)
        cuts.push_back(i);
    return cuts;
}

// Ascending places inside `input`, 1 to `most` bytes apart.
inline std::vector<std::size_t> hashed_cuts(std::string_view input, std::size_t most = 16) {
    std::vector<std::size_t> cuts;
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : input)
        hash = (hash ^ c) * 1099511628211ull;
    for (std::size_t at = 0;;) {
        hash = hash * 6364136223846793005ull + 1442695040888963407ull;
        at += 1 + (hash >> 33) % most;
        if (at >= input.size()) break;
        cuts.push_back(at);
    }
    return cuts;
}

}  // namespace fuzz
