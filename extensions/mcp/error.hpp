#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <variant>

#include <nlohmann/json.hpp>

#include "core/duration.hpp"
#include "core/result.hpp"
#include "core/variant.hpp"

namespace mcp::error {

// The error object of a JSON-RPC response.
struct RpcError {
    std::int64_t code = 0;               // 0 when the server sent none usable
    std::string message;                 // "unknown error" when the server sent none
    std::optional<nlohmann::json> data;  // the "data" member as it came, when there was one

    std::string diagnostic() const;
};

// The one failure type of the MCP client; `display` is what users see.
struct Error {
    // Invalid configuration or URL, found before anything is sent.
    struct Config {
        std::string message;
    };
    // Starting a child process, pipes, reading a response stream.
    struct Io {
        std::error_code code;
        std::string message;  // shown in place of the system's text when set
    };
    // The HTTP client failed to connect, send or receive; `failure` carries its causes.
    struct Http {
        core::Error failure;
        bool timed_out = false;  // the client's own time limit ran out
    };
    // An HTTP answer outside 200 to 299.
    struct Status {
        std::uint16_t status = 0;
        std::string body;
    };
    // No answer within the time limit.
    struct Timeout {
        std::string method;
        core::Duration timeout;
    };
    // Whoever started the request gave up on it before its answer came.
    struct Interrupted {
        std::string method;
    };
    // The server's process or connection has gone.
    struct Closed {
        std::string message;
    };
    // The HTTP server no longer knows the session.
    struct SessionExpired {};
    // The server answered with a JSON-RPC error.
    struct Rpc {
        RpcError error;
    };
    // The server broke the protocol, or negotiation failed.
    struct Protocol {
        std::string message;
    };

    using Kind = std::variant<Config, Io, Http, Status, Timeout, Interrupted, Closed,
                              SessionExpired, Rpc, Protocol>;
    Kind kind;

    template <core::KindOf<Error, Kind> T>
    Error(T&& kind) : kind(std::forward<T>(kind)) {}

    std::string display() const;
    // The variant and its fields, for the report of a broken invariant.
    std::string diagnostic() const;
};

// An operating-system error as the I/O variant shows it: "{text} (os error {number})".
std::string os_text(std::error_code code);

}  // namespace mcp::error
