// Decodes a 64 MiB newline-delimited JSON answer of small content lines held in memory, probes
// a closed loopback port for an Ollama server, and lists 10,000 models from a loopback fake
// whose every `api/show` answer takes 1 ms; prints each beside its target.
#include <fmt/core.h>
#include <httplib.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "bench/statistics.hpp"
#include "platform/env.hpp"
#include "platform/tcp.hpp"
#include "providers/ollama/ollama.hpp"
#include "providers/ollama/stream.hpp"

namespace {

using statistics::millis;

using Clock = std::chrono::steady_clock;

// What the server mostly sends: one short piece of text a line.
std::string answer(std::size_t size) {
    std::string body;
    body.reserve(size + 256);
    for (std::size_t i = 0; body.size() < size; ++i)
        body += fmt::format(
            R"({{"model":"qwen3:8b","created_at":"2026-01-05T10:00:00.{:06}Z","message":{{"role":"assistant","content":" token {}"}},"done":false}})"
            "\n",
            i % 1'000'000, i);
    body +=
        R"({"model":"qwen3:8b","message":{"role":"assistant","content":""},"done":true,"done_reason":"stop","prompt_eval_count":100,"eval_count":500000})"
        "\n";
    return body;
}

// The time to pull every event of the body, or none when the answer did not decode.
std::optional<Clock::duration> decode_once(const std::string& body, std::size_t& events) {
    std::size_t offset = 0;
    ollama::stream::Stream stream(ollama::stream::Lines([&](std::span<char> buffer) {
        std::size_t n = std::min(buffer.size(), body.size() - offset);
        std::copy_n(body.data() + offset, n, buffer.data());
        offset += n;
        return std::expected<std::size_t, net::http::Failure>(n);
    }));
    events = 0;
    bool failed = false;
    auto start = Clock::now();
    while (auto event = stream.next()) {
        ++events;
        if (auto* completion = std::get_if<core::session::Event::Completion>(&event->kind))
            failed = completion->error.has_value();
    }
    auto took = Clock::now() - start;
    if (failed) return std::nullopt;
    return took;
}

// The best of three decodes, so that a busy machine counts less.
int decode(const std::string& body) {
    std::size_t events = 0;
    Clock::duration took = Clock::duration::max();
    for (int run = 0; run < 3; ++run) {
        auto once = decode_once(body, events);
        if (!once) {
            fmt::print("stream: the answer did not decode\n");
            return 1;
        }
        took = std::min(took, *once);
    }
    double rate = static_cast<double>(body.size()) / 1e6 / (millis(took) / 1000);
    fmt::print(
        "stream: {:.1f} MiB in {:.0f} ms (best of 3), {} events: {:.0f} MB/s (target: at least "
        "50)\n",
        static_cast<double>(body.size()) / (1 << 20), millis(took), events, rate);
    return rate < 50 ? 1 : 0;
}

int probe() {
    std::uint16_t port = 9;
    if (auto listener = platform::tcp::Listener::loopback()) port = listener->port();
    platform::env::set("no_proxy", "127.0.0.1");
    platform::env::set("OLLAMA_BASE_URL", fmt::format("http://127.0.0.1:{}", port));
    (void)ollama::is_configured();  // the HTTP library is set up on the first request

    std::vector<double> times;
    for (int i = 0; i < 50; ++i) {
        auto start = Clock::now();
        auto answer = ollama::is_configured();
        times.push_back(millis(Clock::now() - start));
        if (!answer || *answer) {
            fmt::print("probe: a closed port did not answer false\n");
            return 1;
        }
    }
    std::sort(times.begin(), times.end());
    fmt::print("probe of a closed port: median {:.2f} ms, slowest {:.2f} ms (target: at most 5)\n",
               times[times.size() / 2], times.back());
    return times.back() > 5 ? 1 : 0;
}

int listing() {
    constexpr int models = 10000;
    std::string tags = R"({"models":[)";
    for (int i = 0; i < models; ++i)
        tags += fmt::format(R"({}{{"name":"m{}:1"}})", i == 0 ? "" : ",", i);
    tags += "]}";
    httplib::Server server;
    server.Get("/api/tags", [&](const httplib::Request&, httplib::Response& res) {
        res.set_content(tags, "application/json");
    });
    server.Post("/api/show", [](const httplib::Request&, httplib::Response& res) {
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
        res.set_content(R"({"capabilities":["completion"],"parameters":"num_ctx 4096"})",
                        "application/json");
    });
    int port = server.bind_to_any_port("127.0.0.1");
    std::thread serving([&] { server.listen_after_bind(); });
    while (!server.is_running())
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    platform::env::set("no_proxy", "127.0.0.1");
    auto provider = ollama::Ollama::with_base(fmt::format("http://127.0.0.1:{}", port));
    int status = 1;
    if (provider) {
        auto start = Clock::now();
        auto rows = provider->list_models();
        double took = millis(Clock::now() - start);
        bool whole = rows && rows->size() == static_cast<std::size_t>(models);
        // One at a time takes at least a millisecond a model.
        fmt::print(
            "listing of {} models, each detail 1 ms away: {:.0f} ms (target: at most {}){}\n",
            models, took, models / 2, whole ? "" : "; THE LISTING IS NOT WHOLE");
        status = whole && took <= models / 2 ? 0 : 1;
    }
    server.stop();
    serving.join();
    return status;
}

}  // namespace

int main() {
    int status = decode(answer(std::size_t{64} << 20));
    status |= probe();
    status |= listing();
    return status;
}
