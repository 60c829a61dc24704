// The terminal interface's hot paths against their targets: a 16 MiB bracketed paste decoded
// from 1 KiB reads (at most 10 times one memcpy of it), the display width of 1 MiB of mixed text
// (200 MB/s, no allocation) and the wrapping of styled rows (100 MB/s). Best of five runs each.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <vector>

#include "tui/src/event/decoder.hpp"
#include "tui/src/terminal/clip.hpp"
#include "tui/src/text.hpp"

namespace {
std::atomic<std::size_t> allocations{0};
}  // namespace

void* operator new(std::size_t size) {
    allocations.fetch_add(1, std::memory_order_relaxed);
    if (void* p = std::malloc(size ? size : 1)) return p;
    throw std::bad_alloc();
}
void operator delete(void* p) noexcept {
    std::free(p);
}
void operator delete(void* p, std::size_t) noexcept {
    std::free(p);
}

namespace {

using Clock = std::chrono::steady_clock;

// The best of five wall times, in seconds.
double best(const std::function<void()>& work) {
    work();
    double fastest = 1e300;
    for (int i = 0; i < 5; ++i) {
        auto start = Clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

std::string mixed_text(std::size_t size) {
    const std::vector<std::string> parts = {"plain ascii words ", "日本語の文章", "😀🚀",
                                            "e\u0301a\u0308", "naïve café "};
    std::string text;
    for (std::size_t i = 0; text.size() < size; ++i)
        text += parts[i % parts.size()];
    return text;
}

}  // namespace

int main() {
    constexpr std::size_t mib = 1024 * 1024;

    // Paste: one memcpy of the body, then the decoder fed the same bytes 1 KiB at a time.
    std::string body(16 * mib - 4096, 'x');
    for (std::size_t i = 80; i < body.size(); i += 81)
        body[i] = '\r';
    std::string stream = "\033[200~" + body + "\033[201~";
    std::string copy(stream.size(), '\0');
    double memcpy_time = best([&] {
        std::memcpy(copy.data(), stream.data(), stream.size());
        std::atomic_signal_fence(std::memory_order_seq_cst);
    });
    std::size_t pasted = 0;
    double paste_time = best([&] {
        tui::event::decoder::Decoder decoder;
        for (std::size_t at = 0; at < stream.size(); at += 1024)
            for (auto& event : decoder.feed(std::string_view(stream).substr(at, 1024)))
                if (auto* paste = std::get_if<tui::event::Paste>(&event))
                    pasted = paste->text.size();
    });
    fmt::print(
        "paste of 16 MiB in 1 KiB reads: {:.2f} ms, {:.1f}x one memcpy ({:.2f} ms); "
        "target at most 10x{}\n",
        paste_time * 1e3, paste_time / memcpy_time, memcpy_time * 1e3,
        pasted == body.size() ? "" : " (WRONG PASTE)");

    // Width of 1 MiB of mixed text.
    std::string text = mixed_text(mib);
    std::size_t columns = 0;
    std::size_t before = allocations.load();
    double width_time = best([&] { columns += tui::text::width(text); });
    std::size_t allocated = allocations.load() - before;
    fmt::print(
        "text::width of 1 MiB mixed text: {:.0f} MB/s, {} allocations; target 200 MB/s "
        "and none\n",
        text.size() / width_time / 1e6, allocated);

    // Wrapping of styled rows: 1 MiB in rows of about 300 bytes at 80 columns.
    std::vector<std::string> rows;
    std::size_t row_bytes = 0;
    std::string plain = mixed_text(240);
    while (row_bytes < mib) {
        rows.push_back("\033[1m\033[38;5;75m" + plain.substr(0, 120) +
                       "\033]8;;https://example.com/\033\\" + plain.substr(120) +
                       "\033]8;;\033\\\033[22;23;24;27;29;39m");
        row_bytes += rows.back().size();
    }
    std::size_t produced = 0;
    double wrap_time = best([&] {
        for (const auto& row : rows)
            produced += tui::terminal::clip::wrap(row, 80).size();
    });
    fmt::print("clip::wrap of 1 MiB of styled rows: {:.0f} MB/s; target 100 MB/s\n",
               row_bytes / wrap_time / 1e6);
    return columns > 0 && produced > 0 ? 0 : 1;
}
