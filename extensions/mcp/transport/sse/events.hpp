#pragma once

#include <cstddef>
#include <expected>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <variant>

#include "net/http_failure.hpp"

// The server-sent events of an MCP answer stream. Only the data of events typed "" or "message"
// is handed out; ids and retry times are ignored, and nothing is resumed.
namespace mcp::transport::sse {

// The longest line or event that a stream may carry.
inline constexpr std::size_t max_event = std::size_t{16} << 20;

// Why reading stopped short.
struct TooLarge {};
using ReadFailure = std::variant<net::http::Failure, TooLarge>;

class Events {
  public:
    // Fills the buffer with the next body bytes; 0 at the end of the body.
    using Read = std::function<std::expected<std::size_t, net::http::Failure>(std::span<char>)>;

    explicit Events(Read read) : read_(std::move(read)) {}

    // The data of the next dispatched event; none once the body has ended.
    std::expected<std::optional<std::string>, ReadFailure> next();

  private:
    // The next line without its line feed and one carriage return; none at the end of the body.
    std::expected<std::optional<std::string>, ReadFailure> line();
    // Takes one line; the data to dispatch when it ends an event.
    std::optional<std::string> feed(const std::string& line);

    Read read_;
    std::string buffer_;  // bytes read and not yet taken; those before `offset_` are taken
    std::size_t offset_ = 0;
    bool ended_ = false;
    std::optional<std::string> data_;
    std::string type_;
};

}  // namespace mcp::transport::sse
