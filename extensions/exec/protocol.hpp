#pragma once

// What the sandbox and its child process say to each other: one request on the child's
// standard input, then lines of JSON on its standard output (console text as it is written,
// then the evaluation or the failure). JSON values travel as their JSON text inside a string,
// so that wrapping them never nests them deeper than the reader accepts.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/result.hpp"

namespace exec::sandbox::protocol {

// The argument that selects the helper's hidden entry.
inline constexpr std::string_view child_argument = "--internal-exec-sandbox";

struct Request {
    std::string code;
    std::string input;  // JSON text
    std::uint64_t memory_limit = 0;
    std::uint64_t stack_size = 0;
    std::uint64_t output_cap = 0;
    std::uint64_t timeout_secs = 0;
    std::uint32_t timeout_nanos = 0;
};

struct Output {
    std::string text;
};

struct Finished {
    std::optional<std::string> error;
    std::optional<std::string> value;  // JSON text
    bool output_truncated = false;
    bool timed_out = false;
};

// The runtime or its context could not be made.
struct Failed {
    std::string message;
};

// What the child's confinement had to do without; only ever its first message.
struct Notice {
    std::string message;
};

using Message = std::variant<Output, Finished, Failed, Notice>;

std::string write(const Request& request);
core::Result<Request> read_request(std::string_view text);

// The message as one line, "\n" included.
std::string line(const Message& message);
core::Result<Message> read_message(std::string_view line);

}  // namespace exec::sandbox::protocol
