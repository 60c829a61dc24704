// One 256 MiB DevTools message from a pipe through `pipe::Reader::read`, against a plain read loop
// draining the same bytes; and the same message out through `pipe::Writer::send` against a plain
// write. Prints both ratios beside their targets (1.5 and 2).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <thread>

#include "bench/statistics.hpp"
#include "extensions/browser/src/devtools_pipe.hpp"
#include "platform/process.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using statistics::millis;
namespace pipe = browser::pipe;
using platform::process::Pipe;

constexpr std::size_t size = std::size_t{256} << 20;
constexpr int runs = 3;

// A base64-like text, as screenshots arrive.
std::string payload() {
    std::string text(size, 'A');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = "ABCDEFGHabcdefgh0123456789+/"[i % 28];
    return text;
}

// Reads everything until the writer closes; the byte count.
std::size_t drain(Pipe& pipe, std::string& buffer) {
    std::size_t total = 0;
    for (;;) {
        auto n = pipe.read(std::span(buffer));
        if (!n || *n == 0) return total;
        total += *n;
    }
}

}  // namespace

int main() {
    auto text = payload();
    double plain_read = 1e300, reader = 1e300, plain_write = 1e300, writer = 1e300;
    std::string buffer(size, '\0');

    for (int run = 0; run < runs; ++run) {
        {
            auto [in, out] = Pipe::make().value();
            std::thread sending([&, out = std::move(out)]() mutable {
                (void)out.write(text);
                out.close();
            });
            auto start = Clock::now();
            std::size_t total = 0;
            while (total < size) {
                auto n = in.read(std::span(buffer.data() + total, size - total)).value();
                if (n == 0) break;
                total += n;
            }
            plain_read = std::min(plain_read, millis(Clock::now() - start));
            sending.join();
        }
        {
            auto [in, out] = Pipe::make().value();
            auto source = std::make_shared<Pipe>(std::move(in));
            pipe::Reader messages([source](std::span<char> bytes) { return source->read(bytes); });
            std::thread sending([&, out = std::move(out)]() mutable {
                (void)out.write(text);
                (void)out.write(std::string_view("\0", 1));
            });
            auto start = Clock::now();
            auto message = messages.read();
            reader = std::min(reader, millis(Clock::now() - start));
            sending.join();
            if (!message || !*message || (*message)->size() != size) {
                fmt::print(stderr, "the message did not arrive whole\n");
                return 1;
            }
        }
        {
            auto [in, out] = Pipe::make().value();
            std::string sink(1 << 20, '\0');
            std::thread draining([&] { drain(in, sink); });
            auto start = Clock::now();
            (void)out.write(text);
            plain_write = std::min(plain_write, millis(Clock::now() - start));
            out.close();
            draining.join();
        }
        {
            auto [in, out] = Pipe::make().value();
            pipe::Writer commands(std::move(out));
            std::string sink(1 << 20, '\0');
            std::thread draining([&] { drain(in, sink); });
            auto start = Clock::now();
            auto sent = commands.send(text);
            writer = std::min(writer, millis(Clock::now() - start));
            commands.close();
            draining.join();
            if (!sent) {
                fmt::print(stderr, "the send failed: {}\n", sent.error().render());
                return 1;
            }
        }
    }
    fmt::print("256 MiB message, best of {}\n", runs);
    fmt::print("  Reader::read  {:8.1f} ms   plain read  {:8.1f} ms   ratio {:.2f} (target 1.5)\n",
               reader, plain_read, reader / plain_read);
    fmt::print("  Writer::send  {:8.1f} ms   plain write {:8.1f} ms   ratio {:.2f} (target 2)\n",
               writer, plain_write, writer / plain_write);
}
