// Key to echo on a pseudo-terminal: a printable key written to the master, until the frame that
// shows it has been written, against a raw-mode `cat` on the same kind of terminal measured the
// same way. The target: at most 1 ms more at the median and 4 ms more at the 99th percentile.
// Also the processor time of an idle interface over 10 seconds: at most 1% of one core, and the
// key to echo while an answer streams a table of 100,000 rows (about 50 ms is the aim), and with
// 16 MiB pasted in the prompt (editing should cost what it changes, not the text's size).
#include <fmt/core.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <ctime>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform/terminal.hpp"
#include "platform/tests/pty_child.hpp"
#include "tui/src/terminal/mode.hpp"
#include "tui/tests/demo.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr int keys = 300;
constexpr int table_rows = 100'000;
constexpr std::size_t pasted_bytes = 16 * 1024 * 1024 - 1024;

// Streams a Markdown table of digits: `table_rows` rows quickly, then a few more every 15 ms
// until interrupted.
void stream_table(tui::reply::Prompt, tui::reply::Reply reply) {
    using tui::app::entry::Output;
    reply.output(Output::Stream{"| first | second | third |\n|---|---|---|\n", true});
    std::string piece;
    for (int row = 0; !reply.is_interrupted(); ++row) {
        piece += fmt::format("| {} | {} | {} |\n", row, row * 7, row % 13);
        if (piece.size() < 100 * 16) continue;
        reply.output(Output::Stream{std::exchange(piece, {}), true});
        std::this_thread::sleep_for(row < table_rows ? 1ms : 15ms);
    }
    reply.end_stream();
}

int raw_cat() {
    auto raw = tui::terminal::mode::RawMode::enable();
    auto reader = platform::terminal::Reader::open();
    if (!raw || !reader) return 1;
    (void)platform::terminal::write_output("ready");
    std::array<char, 256> buffer;
    while (true) {
        auto got = (*reader)->read(buffer);
        if (!got || *got == 0) return 0;
        std::string_view bytes(buffer.data(), *got);
        if (bytes.find('\x04') != std::string_view::npos) return 0;
        (void)platform::terminal::write_output(bytes);
    }
}

struct Figures {
    double median, p99;
};

Figures figures(std::vector<double> times) {
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 99 / 100]};
}

// Types a key, reads up to `marker` (the key itself when empty) until `done` holds for what
// arrived since, and takes the time.
template <class Done>
std::vector<double> measure(platform::tests::PtyChild& pty, std::string marker, Done done,
                            int count = keys) {
    std::vector<double> times;
    for (int i = 0; i < count; ++i) {
        char key = static_cast<char>('a' + i % 26);
        std::this_thread::sleep_for(5ms);
        pty.drain();
        auto start = Clock::now();
        pty.write(std::string(1, key));
        std::string got;
        while (!done(got, key) && Clock::now() - start < 2s)
            got += pty.read_until(marker.empty() ? std::string(1, key) : marker, 2000ms);
        times.push_back(std::chrono::duration<double, std::milli>(Clock::now() - start).count());
    }
    return times;
}

// A key has echoed once a frame that ends after the key's text is complete.
bool echoed(const std::string& got, char key) {
    auto at = got.find(key);
    return at != std::string::npos && got.find("\033[?2026l", at) != std::string::npos;
}

// Key to echo with `pasted_bytes` of lines of digits (which no typed key is) in the prompt.
Figures with_pasted_text() {
    platform::tests::PtyChild pty(100, 30, [] {
        auto result = tui::demo::make().on_exit([] {}).run();
        return result ? 0 : 1;
    });
    pty.read_until("\033[6n", 5000ms);
    pty.write("\033[1;1R");
    pty.read_until("Send a message", 5000ms);
    std::string line = "0123456789 0123456789 0123456789 0123456789 0123456789 0123456789\r";
    std::string text;
    text.reserve(pasted_bytes);
    while (text.size() + line.size() <= pasted_bytes)
        text += line;
    pty.write("\033[200~");
    for (std::size_t at = 0; at < text.size(); at += 64 * 1024)
        pty.write(std::string_view(text).substr(at, 64 * 1024));
    pty.write("\033[201~");
    std::this_thread::sleep_for(50ms);  // not in the read of the end marker
    pty.write(" ");
    pty.read_until("\033[?2026l", 60s);
    std::this_thread::sleep_for(1s);
    auto times = measure(pty, "\033[?2026l", echoed, 60);
    pty.write("\x03");  // the prompt emptied, then Ctrl+C twice
    std::this_thread::sleep_for(1s);
    pty.write("\x03");
    std::this_thread::sleep_for(100ms);
    pty.write("\x03");
    pty.wait();
    return figures(times);
}

}  // namespace

int main() {
    Figures pasted = with_pasted_text();
    Figures streaming{};
    {
        platform::tests::PtyChild pty(100, 30, [] {
            auto result = tui::demo::make().on_prompt(stream_table).on_exit([] {}).run();
            return result ? 0 : 1;
        });
        pty.read_until("\033[6n", 5000ms);
        pty.write("\033[1;1R");
        pty.read_until("Send a message", 5000ms);
        pty.write("table\r");
        pty.read_until("second", 5000ms);
        std::this_thread::sleep_for(5s);  // the first rows streamed
        // Keys whose characters the table and the bars never show ("@" would open the file
        // completion), each in a prompt emptied first. Frames never stop coming meanwhile, so
        // only what is there already is read before the key.
        std::vector<double> times;
        constexpr std::string_view alphabet = "#%&=+";
        for (int i = 0; i < 40; ++i) {
            char key = alphabet[static_cast<std::size_t>(i) % alphabet.size()];
            pty.write("\x15");
            std::this_thread::sleep_for(50ms);
            (void)pty.read_until("\x01", 1ms);
            auto start = Clock::now();
            pty.write(std::string(1, key));
            std::string got;
            for (;;) {
                auto at = got.find(key);
                if (at != std::string::npos && got.find("\033[?2026l", at) != std::string::npos)
                    break;
                if (Clock::now() - start > 5s) break;
                got += pty.read_until("\033[?2026l", 5000ms);
            }
            times.push_back(
                std::chrono::duration<double, std::milli>(Clock::now() - start).count());
        }
        streaming = figures(times);
        // The answer interrupted (its table is committed, megabytes to read), the prompt
        // emptied, then Ctrl+C twice.
        pty.write("\033");
        pty.read_until("Interrupted", 60s);
        pty.drain();
        pty.write("\x15\x03");
        std::this_thread::sleep_for(100ms);
        pty.write("\x03");
        pty.wait();
    }
    Figures cat{}, demo{};
    {
        platform::tests::PtyChild pty(100, 30, raw_cat);
        pty.read_until("ready", 5000ms);
        cat = figures(measure(pty, "", [](const std::string& got, char key) {
            return got.find(key) != std::string::npos;
        }));
        pty.write("\x04");
        pty.wait();
    }
    {
        platform::tests::PtyChild pty(100, 30, [] {
            auto result = tui::demo::make().on_exit([] {}).run();
            return result ? 0 : 1;
        });
        pty.read_until("\033[6n", 5000ms);
        pty.write("\033[1;1R");
        pty.read_until("Send a message", 5000ms);
        demo = figures(measure(pty, "\033[?2026l", echoed));
        pty.write("\x15");  // the prompt emptied, then Ctrl+C twice
        pty.write("\x03");
        std::this_thread::sleep_for(100ms);
        pty.write("\x03");
        pty.wait();
    }
    {
        platform::tests::PtyChild pty(100, 30, [] {
            auto start = std::clock();
            auto result = tui::demo::make()
                              .on_exit([start] {
                                  auto used = double(std::clock() - start) / CLOCKS_PER_SEC;
                                  fmt::print("idle cpu {:.3f} s\n", used);
                                  std::fflush(stdout);
                              })
                              .run();
            return result ? 0 : 1;
        });
        pty.read_until("\033[6n", 5000ms);
        pty.write("\033[1;1R");
        pty.read_until("Send a message", 5000ms);
        std::this_thread::sleep_for(10s);
        pty.write("\x03");
        std::this_thread::sleep_for(100ms);
        pty.write("\x03");
        auto shown = pty.read_until("idle cpu ", 5000ms);
        shown += pty.read_until("\n", 1000ms);
        auto at = shown.find("idle cpu ");
        if (at != std::string::npos)
            fmt::print("{} over 10 s idle and the start and end (1% is 0.100 s)\n",
                       shown.substr(at, shown.find('\n', at) - at));
        pty.wait();
    }
    fmt::print("key to echo, raw-mode cat: median {:.3f} ms, p99 {:.3f} ms\n", cat.median, cat.p99);
    fmt::print("key to echo, interface:    median {:.3f} ms, p99 {:.3f} ms\n", demo.median,
               demo.p99);
    fmt::print("difference: median {:.3f} ms, p99 {:.3f} ms\n", demo.median - cat.median,
               demo.p99 - cat.p99);
    fmt::print("key to echo while a {}-row table streams: median {:.3f} ms, p99 {:.3f} ms\n",
               table_rows, streaming.median, streaming.p99);
    fmt::print(
        "key to echo with {:.1f} MiB pasted in the prompt: median {:.3f} ms, p99 {:.3f} ms\n",
        double(pasted_bytes) / (1024 * 1024), pasted.median, pasted.p99);
}
