// Decodes a 64 MiB in-memory chat-completions transcript of small text deltas with the xAI,
// DeepSeek, Kimi and LM Studio streams, and with the event-stream parser alone, and prints their
// speeds beside the targets: 50 MB/s or more, and at least a quarter of the parser's own speed. The
// figures are taken over the process's CPU time, so that other work on a shared machine does not
// count; the wall-clock speed is printed beside them.
#include <fmt/core.h>

#include <chrono>
#include <cstddef>
#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "providers/common/chat/tests/pieces.hpp"
#include "providers/common/sse_parser.hpp"
#include "providers/deepseek/stream.hpp"
#include "providers/kimi/stream.hpp"
#include "providers/lmstudio/stream.hpp"
#include "providers/xai/stream.hpp"

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t transcript_size = std::size_t{64} << 20;
constexpr std::size_t read_size = 8192;  // what the HTTP reader hands the parser at most
constexpr double target_mb_per_s = 50;
constexpr double target_share = 0.25;

std::string transcript(const std::string& model) {
    std::string text;
    text.reserve(transcript_size + 4096);
    for (std::size_t i = 0; text.size() < transcript_size; ++i)
        text += fmt::format(
            "data: {{\"id\":\"r1\",\"object\":\"chat.completion.chunk\",\"created\":1767000000,"
            "\"model\":\"{}\",\"choices\":[{{\"index\":0,\"delta\":{{\"content\":\"word{} \"}},"
            "\"finish_reason\":null}}]}}\n\n",
            model, i % 1000);
    text +=
        "data: {\"choices\":[{\"index\":0,\"delta\":{},\"finish_reason\":\"stop\"}],"
        "\"usage\":{\"prompt_tokens\":100,\"completion_tokens\":20}}\n\ndata: [DONE]\n\n";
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
    std::string grok = transcript("grok-4-fast");
    std::string deepseek = transcript("deepseek-chat");
    std::string kimi = transcript("kimi-k2");
    std::string local = transcript("qwen-test");

    Figures parser = measure(grok.size(), [&] { return parse(grok); });
    fmt::print("{:<16} {:8.1f} MB/s {:12.0f} events/s  [wall clock {:.1f} MB/s]\n", "SSE parser",
               parser.mb_per_s, parser.events_per_s, parser.wall_mb_per_s);

    auto xai_source = std::make_unique<chat_fake::Pieces>(grok, read_size);
    xai::Stream xai_stream(std::move(xai_source), std::nullopt);
    Figures xai = measure(grok.size(), [&] { return decode(xai_stream); });

    auto deepseek_source = std::make_unique<chat_fake::Pieces>(deepseek, read_size);
    deepseek::Stream deepseek_stream(std::move(deepseek_source), std::nullopt);
    Figures ds = measure(deepseek.size(), [&] { return decode(deepseek_stream); });

    auto kimi_source = std::make_unique<chat_fake::Pieces>(kimi, read_size);
    kimi::Stream kimi_stream(std::move(kimi_source), std::nullopt);
    Figures moonshot = measure(kimi.size(), [&] { return decode(kimi_stream); });

    auto lmstudio_source = std::make_unique<chat_fake::Pieces>(local, read_size);
    lmstudio::stream::Stream lmstudio_stream(std::move(lmstudio_source));
    Figures lms = measure(local.size(), [&] { return decode(lmstudio_stream); });

    bool met = report("xai::Stream", xai, parser.mb_per_s);
    met = report("deepseek::Stream", ds, parser.mb_per_s) && met;
    met = report("kimi::Stream", moonshot, parser.mb_per_s) && met;
    met = report("lmstudio::Stream", lms, parser.mb_per_s) && met;
    return met ? 0 : 1;
}
