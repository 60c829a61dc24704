// One 256 MiB WebSocket message from a loopback socket through `Reader::read`, against a plain
// read loop draining the same bytes; and the same message out through `Writer::send`, masking
// included, against a plain write. Prints both ratios beside their targets (1.5 and 2).
#include <fmt/core.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "bench/statistics.hpp"
#include "extensions/browser/src/websocket.hpp"
#include "platform/tcp.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using statistics::millis;
namespace ws = browser::websocket;
using platform::tcp::Connection;
using platform::tcp::Listener;

constexpr std::size_t size = std::size_t{256} << 20;
constexpr int runs = 3;

// A base64-like text, as screenshots arrive.
std::string payload() {
    std::string text(size, 'A');
    for (std::size_t i = 0; i < size; ++i)
        text[i] = "ABCDEFGHabcdefgh0123456789+/"[i % 28];
    return text;
}

std::string frame_header(std::size_t n) {
    std::string head = "\x81\x7F";
    for (int shift = 56; shift >= 0; shift -= 8)
        head += static_cast<char>(n >> shift);
    return head;
}

// Reads everything until the peer closes; the byte count.
std::size_t drain(Connection& socket, std::string& buffer) {
    std::size_t total = 0;
    for (;;) {
        auto n = socket.read(std::span(buffer));
        if (!n || *n == 0) return total;
        total += *n;
    }
}

struct Pair {
    ws::Reader reader;
    ws::Writer writer;
    Connection server;
};

// A WebSocket whose server side is a plain connection.
Pair open(Listener& listener) {
    std::optional<Connection> server;
    std::thread accepting([&] {
        server = listener.accept(10s).value();
        std::string request(4096, '\0');
        std::string got;
        while (got.find("\r\n\r\n") == std::string::npos) {
            auto n = server->read(std::span(request), 10s).value();
            got.append(request, 0, n);
        }
        (void)server->write("HTTP/1.1 101 Switching Protocols\r\n\r\n");
    });
    auto halves = ws::connect(fmt::format("ws://127.0.0.1:{}/", listener.port()), 10s).value();
    accepting.join();
    return Pair{std::move(halves.first), std::move(halves.second), std::move(*server)};
}

}  // namespace

int main() {
    auto text = payload();
    auto listener = Listener::loopback().value();
    double plain_read = 1e300, reader = 1e300, plain_write = 1e300, writer = 1e300;
    std::string buffer(size, '\0');

    for (int run = 0; run < runs; ++run) {
        {
            auto client = Connection::connect_loopback(listener.port()).value();
            auto server = listener.accept(10s).value();
            std::thread sending([&] {
                (void)server.write(text);
                server.close();
            });
            auto start = Clock::now();
            std::size_t total = 0;
            while (total < size) {
                auto n = client.read(std::span(buffer.data() + total, size - total)).value();
                if (n == 0) break;
                total += n;
            }
            plain_read = std::min(plain_read, millis(Clock::now() - start));
            sending.join();
        }
        {
            auto pair = open(listener);
            std::thread sending([&] {
                (void)pair.server.write(frame_header(size));
                (void)pair.server.write(text);
            });
            auto start = Clock::now();
            auto message = pair.reader.read();
            reader = std::min(reader, millis(Clock::now() - start));
            sending.join();
            if (!message || std::get<ws::Message::Text>(*message).text.size() != size) {
                fmt::print(stderr, "the message did not arrive whole\n");
                return 1;
            }
        }
        {
            auto client = Connection::connect_loopback(listener.port()).value();
            auto server = listener.accept(10s).value();
            std::string sink(1 << 20, '\0');
            std::thread draining([&] { drain(server, sink); });
            auto start = Clock::now();
            (void)client.write(text);
            plain_write = std::min(plain_write, millis(Clock::now() - start));
            client.close();
            draining.join();
        }
        {
            auto pair = open(listener);
            std::string sink(1 << 20, '\0');
            std::thread draining([&] { drain(pair.server, sink); });
            auto start = Clock::now();
            auto sent = pair.writer.send(text);
            writer = std::min(writer, millis(Clock::now() - start));
            pair.writer.shutdown();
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
