#include <fmt/format.h>
#include <chrono>

#include "core/base64.hpp"
#include "extensions/browser/src/websocket.hpp"
#include "platform/os.hpp"

namespace browser::websocket {

namespace {

constexpr std::size_t max_headers = 99;
// No response line of a DevTools endpoint comes near this.
constexpr std::size_t max_line = 65536;

std::string trimmed(std::string_view text) {
    auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (!text.empty() && blank(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && blank(text.back()))
        text.remove_suffix(1);
    return std::string(text);
}

std::string key(std::uint64_t low, std::uint64_t high) {
    std::uint8_t bytes[16];
    for (int i = 0; i < 8; ++i) {
        bytes[i] = static_cast<std::uint8_t>(low >> (8 * i));
        bytes[8 + i] = static_cast<std::uint8_t>(high >> (8 * i));
    }
    return core::base64::encode(std::span<const std::uint8_t>(bytes));
}

core::Result<void> handshake(Input& input) {
    auto status = TRY(input.line(max_line));
    if (status.size() < 12 || !status.starts_with("HTTP/1.1 101"))
        return core::fail(fmt::format("the endpoint refused the WebSocket: {}", trimmed(status)));
    for (std::size_t headers = 0;;) {
        auto line = TRY(input.line(max_line));
        if (line.empty() || line == "\r\n") return {};
        if (++headers > max_headers)
            return core::fail("the handshake response has too many headers");
    }
}

}  // namespace

std::uint64_t seed() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanoseconds =
        since.count() < 0
            ? 0
            : static_cast<std::uint64_t>(
                  std::chrono::duration_cast<std::chrono::nanoseconds>(since).count());
    auto pid = static_cast<std::uint64_t>(static_cast<std::uint32_t>(platform::os::process_id()));
    return (nanoseconds ^ pid << 32) | 1;
}

core::Result<std::pair<Reader, Writer>> connect(std::string_view url,
                                                std::chrono::milliseconds limit) {
    auto refused = [&] { return core::fail(fmt::format("`{}` is not a ws:// URL", url)); };
    if (!url.starts_with("ws://")) return refused();
    auto rest = url.substr(5);
    auto slash = rest.find('/');
    auto host = rest.substr(0, slash);
    std::string path =
        slash == std::string_view::npos ? "/" : fmt::format("/{}", rest.substr(slash + 1));

    auto addresses = platform::tcp::resolve(host);
    if (!addresses) return core::fail(addresses.error().message());
    if (addresses->empty()) return refused();
    auto socket = platform::tcp::Connection::connect(addresses->front(), limit);
    if (!socket) return core::fail(socket.error().message());
    auto second = socket->duplicate();
    if (!second) return core::fail(second.error().message());

    auto low = xorshift(seed());
    auto high = xorshift(low);
    auto request = fmt::format(
        "GET {} HTTP/1.1\r\nHost: {}\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
        "Sec-WebSocket-Key: {}\r\nSec-WebSocket-Version: 13\r\n\r\n",
        path, host, key(low, high));
    if (auto sent = socket->write(request); !sent) return core::fail(sent.error().message());
    if (auto set = socket->set_read_timeout(limit); !set) return core::fail(set.error().message());

    Input input(std::move(*socket));
    TRY_VOID(handshake(input));
    // The timeout belongs to the socket, so the second handle lifts it for both.
    if (auto set = second->set_read_timeout(std::nullopt); !set)
        return core::fail(set.error().message());
    return std::pair{Reader(std::move(input)), Writer(std::move(*second), high)};
}

}  // namespace browser::websocket
