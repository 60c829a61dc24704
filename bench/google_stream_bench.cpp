// Decodes a 64 MiB in-memory Gemini transcript of small text pieces with the Gemini stream, and
// with the event-stream parser alone, and prints their speeds beside the targets: 50 MB/s or
// more, and at least a quarter of the parser's own speed. The figures are taken over the
// process's CPU time, so that other work on a shared machine does not count; the wall-clock
// speed is printed beside them.

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "providers/common/chat/tests/pieces.hpp"
#include "providers/common/sse_parser.hpp"
#include "providers/google/stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t transcript_size = std::size_t{64} << 20;
constexpr std::size_t read_size = 8192;  // what the HTTP reader hands the parser at most
constexpr double target_mb_per_s = 50;
constexpr double target_share = 0.25;

std::string transcript() {
    std::string text;
    text.reserve(transcript_size + 4096);
    for (std::size_t i = 0; text.size() < transcript_size; ++i)
        text += fmt::format(
            "data: {{\"candidates\": [{{\"content\": {{\"parts\": [{{\"text\": \"word{} \"}}],"
            "\"role\": \"model\"}},\"index\": 0}}],\"usageMetadata\": {{\"promptTokenCount\": 100,"
            "\"candidatesTokenCount\": {},\"totalTokenCount\": {}}},\"modelVersion\": "
            "\"gemini-2.5-flash\",\"responseId\": \"r1\"}}\r\n\r\n",
            i % 1000, i + 1, i + 101);
    text +=
        "data: {\"candidates\": [{\"content\": {\"parts\": [{\"text\": \".\"}]},"
        "\"finishReason\": \"STOP\"}]}\r\n\r\n";
    return text;
}

struct Figures {
    double mb_per_s;
    double events_per_s;
    double wall_mb_per_s;
};

Figures measure(std::size_t bytes, const std::function<std::size_t()>& run) {
    auto start = Clock::now();
    std::clock_t cpu_start = std::clock();
    std::size_t events = run();
    double cpu = static_cast<double>(std::clock() - cpu_start) / CLOCKS_PER_SEC;
    double wall = std::chrono::duration<double>(Clock::now() - start).count();
    double megabytes = static_cast<double>(bytes) / 1e6;
    return {megabytes / cpu, static_cast<double>(events) / cpu, megabytes / wall};
}

std::size_t parse(const std::string& text) {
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

std::size_t decode(core::Iterator<core::session::Event>& stream) {
    std::size_t events = 0;
    while (auto event = stream.next())
        ++events;
    return events;
}

bool report(const char* name, Figures figures, double parser_mb_per_s) {
    double share = figures.mb_per_s / parser_mb_per_s;
    bool met = figures.mb_per_s >= target_mb_per_s && share >= target_share;
    fmt::print(
        "{:<16} {:8.1f} MB/s {:12.0f} events/s  {:5.1f}% of the parser  (target >= {} MB/s "
        "and >= {}%)  {}\n",
        name, figures.mb_per_s, figures.events_per_s, share * 100, target_mb_per_s,
        target_share * 100, met ? "met" : "MISSED");
    return met;
}

}  // namespace

int main() {
    std::string gemini = transcript();

    Figures parser = measure(gemini.size(), [&] { return parse(gemini); });
    fmt::print("{:<16} {:8.1f} MB/s {:12.0f} events/s  [wall clock {:.1f} MB/s]\n", "SSE parser",
               parser.mb_per_s, parser.events_per_s, parser.wall_mb_per_s);

    google::Stream stream(std::make_unique<chat_fake::Pieces>(gemini, read_size));
    Figures decoded = measure(gemini.size(), [&] { return decode(stream); });
    return report("google::Stream", decoded, parser.mb_per_s) ? 0 : 1;
}
