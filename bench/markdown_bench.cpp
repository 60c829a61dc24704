// The streaming Markdown renderer against its targets: a 3 MB mixed document at width 100 pushed
// in 16-byte pieces at least as fast as `lowdown -Tterm` renders it whole, with at most 16 MiB of
// peak memory growth, and a preview of an open 200-row table or 20 KB paragraph in at most 1 ms.
#include <fmt/core.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <new>
#include <random>
#include <string>
#include <vector>

#include "tui/src/markdown/renderer.hpp"

namespace {

// Live heap bytes and their peak, kept in a header before each block.
std::atomic<std::size_t> live{0};
std::atomic<std::size_t> peak{0};
// Keeps the pointer handed out aligned for every fundamental type: malloc's block has that
// alignment, and moving on by exactly one such step preserves it. The header must also be large
// enough for the std::size_t stored in it.
constexpr std::size_t header = alignof(std::max_align_t);

}  // namespace

// Replaces the global allocator for the whole program, so the renderer's own strings and vectors
// are counted too. Array new is counted as well, since its default form calls this one. Only
// requested bytes count, not the header or malloc's overhead.
void* operator new(std::size_t size) {
    auto* block = static_cast<char*>(std::malloc(size + header));
    if (!block) throw std::bad_alloc();
    *reinterpret_cast<std::size_t*>(block) = size;
    // fetch_add returns the old total, so the size is added again: with 100 bytes live, a request
    // for 40 gives 140.
    auto now = live.fetch_add(size, std::memory_order_relaxed) + size;
    auto seen = peak.load(std::memory_order_relaxed);
    // A failed exchange reloads `seen`, so the loop ends once this total is stored or another
    // thread has recorded one at least as high.
    while (now > seen && !peak.compare_exchange_weak(seen, now, std::memory_order_relaxed)) {
    }
    return block + header;
}
void operator delete(void* p) noexcept {
    // Deleting null is legal and must return before the step back to a header that does not exist.
    if (!p) return;
    auto* block = static_cast<char*>(p) - header;
    live.fetch_sub(*reinterpret_cast<std::size_t*>(block), std::memory_order_relaxed);
    std::free(block);
}
// The size argument is not needed, because the header already holds it.
void operator delete(void* p, std::size_t) noexcept {
    operator delete(p);
}

namespace {

using Clock = std::chrono::steady_clock;

// Returns the shortest run in seconds, as other load on the machine can only lengthen a run.
// `runs` must be at least 1, or the starting value comes back.
double best(int runs, const std::function<void()>& work) {
    double fastest = 1e300;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        work();
        fastest = std::min(fastest, std::chrono::duration<double>(Clock::now() - start).count());
    }
    return fastest;
}

// Headings, paragraphs with emphasis, code spans and links, lists, quotes, fences and tables.
std::string mixed_document(std::size_t size) {
    const std::vector<std::string> blocks = {
        "# A heading with `code`\n\n",
        "Some paragraph text with **bold words**, *emphasis*, `inline code` and a "
        "[link](https://example.com/docs/page.html) that goes on for a while so that it wraps "
        "at a hundred columns, with _underscores_ and ~~struck~~ words, and snake_case_names.\n"
        "A second line of the same paragraph, with naïve café 日本語 text.\n\n",
        "- first item with *emphasis*\n- second item\n  - nested item with `code`\n"
        "- [x] a done task\n1. ordered\n2. ordered again\n\n",
        "> A quoted paragraph with **strong** text\n> that continues here.\n>\n> - a quoted "
        "item\n\n",
        "```rust\nfn main() {\n    println!(\"hello, world\");\n}\n```\n\n",
        "| Name | Value | Notes |\n|---|:-:|--:|\n| alpha | 1 | the first |\n"
        "| beta | `2` | the **second** one |\n| gamma | 3 | a [link](https://e.com) |\n\n",
        "## Another heading\n\nShort paragraph.\n\n---\n\n",
    };
    std::string text;
    // Whole blocks are appended, so the text may end up to one block past `size` but never inside
    // one.
    for (std::size_t i = 0; text.size() < size; ++i)
        text += blocks[(i * 7 + i / 7) % blocks.size()];
    return text;
}

// Returns the best of three runs in seconds, or 0 when lowdown is not installed, which `main`
// tests before dividing. The time includes starting the shell and the process and reading the
// file.
double lowdown_seconds(const std::string& text) {
    auto path = std::filesystem::temp_directory_path() / "korvel_markdown_bench.md";
    std::ofstream(path, std::ios::binary) << text;
    auto command = fmt::format("lowdown -Tterm --term-width=100 '{}' > /dev/null", path.string());
    if (std::system("command -v lowdown > /dev/null") != 0) return 0;
    double seconds = best(3, [&] {
        if (std::system(command.c_str()) != 0) std::abort();
    });
    std::filesystem::remove(path);
    return seconds;
}

}  // namespace

int main() {
    const std::size_t size = 3'000'000;
    const auto text = mixed_document(size);
    const double mb = text.size() / 1e6;

    std::size_t rows = 0;
    // Taken after the document is built, so its 3 MB do not count as growth.
    std::size_t before = live.load();
    std::size_t growth = 0;
    double ours = best(3, [&] {
        // Restarts the peak at the current level, so that each run measures its own.
        peak.store(live.load());
        tui::markdown::AnsiRenderer renderer(100, {}, false);
        for (std::size_t at = 0; at < text.size(); at += 16) {
            // The cut ignores character boundaries, so a piece may end inside a multi-byte
            // character such as 日. The last piece may be shorter.
            auto out = renderer.push(std::string_view(text).substr(at, 16));
            rows += std::count(out.begin(), out.end(), '\n');
        }
        rows += renderer.finish().size() > 0;
        // Read while the renderer is still alive; the largest of the three runs is kept.
        growth = std::max(growth, peak.load() - before);
    });
    double theirs = lowdown_seconds(text);
    fmt::print("3 MB mixed document in 16-byte pieces at width 100: {:.1f} MB/s", mb / ours);
    // The ratio divides times, not speeds: 0.36 s for lowdown against 0.30 s here gives 1.20, so
    // above 1 the renderer is faster.
    if (theirs > 0)
        fmt::print("; lowdown -Tterm whole: {:.1f} MB/s; ratio {:.2f} (target at least 1)\n",
                   mb / theirs, theirs / ours);
    else
        fmt::print("; lowdown is not installed (target about 10 MB/s)\n");
    fmt::print("peak memory growth: {:.2f} MiB (target at most 16 MiB)\n",
               growth / (1024.0 * 1024.0));

    // Preview of an open table of 200 rows.
    {
        tui::markdown::AnsiRenderer renderer(100, {}, false);
        std::string table = "| Name | Value | Notes |\n|---|:-:|--:|\n";
        for (int i = 0; i < 200; ++i)
            table += fmt::format("| row {} | `{}` | some **notes** about it |\n", i, i * 7);
        // No blank line follows the last row, so the table is still open when previewed.
        renderer.push(table);
        double seconds = best(50, [&] { (void)renderer.preview(); });
        fmt::print("preview of an open 200-row table: {:.3f} ms (target at most 1 ms)\n",
                   seconds * 1e3);
    }
    // Preview of an open 20 KB paragraph, in lines and as one unfinished line.
    for (bool lines : {true, false}) {
        tui::markdown::AnsiRenderer renderer(100, {}, false);
        std::string paragraph;
        while (paragraph.size() < 20'000)
            paragraph += lines ? "words with **bold** and `code` in a paragraph that goes on\n"
                               : "words with **bold** and `code` in a paragraph that goes on ";
        renderer.push(paragraph);
        double seconds = best(50, [&] { (void)renderer.preview(); });
        fmt::print("preview of an open 20 KB paragraph ({}): {:.3f} ms (target at most 1 ms)\n",
                   lines ? "in lines" : "one unfinished line", seconds * 1e3);
    }
    // Using the count of output lines in the exit status keeps the rendering from being discarded
    // as unused, and fails a run that produced nothing.
    return rows > 0 ? 0 : 1;
}
