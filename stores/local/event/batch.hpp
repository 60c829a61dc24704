#pragma once

#include <cstdint>
#include <expected>
#include <span>
#include <string>
#include <vector>

#include "core/result.hpp"
#include "core/session.hpp"

namespace local::event {

// A stored event as its row holds it.
struct Row {
    std::int64_t position = 0;
    std::string text;
};

// The first row, in row order, whose text does not decode.
struct Failure {
    std::int64_t position = 0;
    core::Error error;
};

// The events of the rows in their order. Decoding is most of the cost of loading a session, so a
// long one is decoded on several threads.
std::expected<std::vector<core::session::Event>, Failure> decode_rows(std::span<const Row> rows);

}  // namespace local::event
