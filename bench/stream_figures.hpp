#pragma once

// What the stream decoders' benchmarks share: a 64 MiB transcript handed over in the HTTP
// reader's pieces, speeds taken over the process's CPU time (so that other work on a shared
// machine does not count) with the wall-clock speed beside them, the event-stream parser alone
// as the yardstick, and the targets: 50 MB/s or more and at least a quarter of the parser.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "core/iterator.hpp"
#include "core/session.hpp"
#include "providers/common/sse_parser.hpp"

namespace stream_figures {

constexpr std::size_t transcript_size = std::size_t{64} << 20;
constexpr std::size_t read_size = 8192;  // what the HTTP reader hands the parser at most
constexpr double target_mb_per_s = 50;
constexpr double target_share = 0.25;

struct Figures {
    double mb_per_s;
    double events_per_s;
    double wall_mb_per_s;
};

inline Figures measure(std::size_t bytes, const std::function<std::size_t()>& run) {
    auto start = std::chrono::steady_clock::now();
    std::clock_t cpu_start = std::clock();
    std::size_t events = run();
    double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    double megabytes = static_cast<double>(bytes) / 1e6;
    return {megabytes / cpu, static_cast<double>(events) / cpu, megabytes / wall};
}

// The events of the event-stream parser alone over the transcript.
inline std::size_t parse(const std::string& text) {
    provider_common::http::sse::Parser parser;
    std::size_t events = 0;
    for (std::size_t at = 0; at < text.size(); at += read_size) {
        parser.feed(std::string_view(text).substr(at, read_size));
        while (auto item = parser.next())
            ++events;
    }
    parser.finish();
    while (auto item = parser.next())
        ++events;
    return events;
}

inline std::size_t decode(core::Iterator<core::session::Event>& stream) {
    std::size_t events = 0;
    while (auto event = stream.next())
        ++events;
    return events;
}

// Measures the parser over the transcript and prints its line.
inline Figures yardstick(const std::string& text) {
    Figures parser = measure(text.size(), [&] { return parse(text); });
    fmt::print("{:<16} {:8.1f} MB/s {:12.0f} events/s  [wall clock {:.1f} MB/s]\n", "SSE parser",
               parser.mb_per_s, parser.events_per_s, parser.wall_mb_per_s);
    return parser;
}

// Prints a decoder's line; whether it meets both targets.
inline bool report(const char* name, Figures figures, double parser_mb_per_s) {
    double share = figures.mb_per_s / parser_mb_per_s;
    bool met = figures.mb_per_s >= target_mb_per_s && share >= target_share;
    fmt::print(
        "{:<16} {:8.1f} MB/s {:12.0f} events/s  {:5.1f}% of the parser  (target >= {} MB/s "
        "and >= {}%)  {}\n",
        name, figures.mb_per_s, figures.events_per_s, share * 100, target_mb_per_s,
        target_share * 100, met ? "met" : "MISSED");
    return met;
}

}  // namespace stream_figures
