#include "stores/local/event/batch.hpp"

#include <algorithm>
#include <optional>
#include <system_error>
#include <thread>

#include "stores/local/event.hpp"

namespace local::event {

namespace {

// Below this many rows per thread, starting a thread costs more than it saves.
constexpr std::size_t rows_per_thread = 256;
constexpr std::size_t most_threads = 8;

// Decodes rows [begin, end) into `events`; the first failure of the range, if any.
std::optional<Failure> decode_range(std::span<const Row> rows, std::size_t begin, std::size_t end,
                                    std::vector<std::optional<core::session::Event>>& events) {
    for (std::size_t i = begin; i < end; ++i) {
        auto event = decode(rows[i].text);
        if (!event) return Failure{rows[i].position, std::move(event).error()};
        events[i] = std::move(*event);
    }
    return std::nullopt;
}

}  // namespace

std::expected<std::vector<core::session::Event>, Failure> decode_rows(std::span<const Row> rows) {
    std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    std::size_t threads = std::min({most_threads, cores, rows.size() / rows_per_thread});
    std::vector<std::optional<core::session::Event>> events(rows.size());
    std::vector<std::optional<Failure>> failures(std::max<std::size_t>(threads, 1));
    if (threads <= 1) {
        failures[0] = decode_range(rows, 0, rows.size(), events);
    } else {
        std::vector<std::jthread> workers;
        std::size_t share = (rows.size() + threads - 1) / threads;
        for (std::size_t t = 0; t < threads; ++t) {
            std::size_t begin = t * share, end = std::min(rows.size(), begin + share);
            auto work = [&, t, begin, end] {
                failures[t] = decode_range(rows, begin, end, events);
            };
            try {
                workers.emplace_back(work);
            } catch (const std::system_error&) {  // no thread to be had: decode it here
                work();
            }
        }
    }
    // Ranges are in row order, so the first range that failed holds the first failure.
    for (auto& failure : failures)
        if (failure) return std::unexpected(std::move(*failure));
    std::vector<core::session::Event> decoded;
    decoded.reserve(rows.size());
    for (auto& event : events)
        decoded.push_back(std::move(*event));
    return decoded;
}

}  // namespace local::event
