#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// The reading of requests as clients send them: where a head ends, what it says, and a chunked
// body's decoding, each strict and bounded and failing as a value.
namespace korvel::serve::http::request {

struct Request {
    std::string method;
    std::string target;
    int minor = 1;                                             // HTTP/1.minor
    std::vector<std::pair<std::string, std::string>> headers;  // in order, values trimmed
    bool keep_alive = true;         // HTTP/1.1 unless "Connection: close"; HTTP/1.0 only when asked
    bool expects_continue = false;  // "Expect: 100-continue"
    bool chunked = false;           // "Transfer-Encoding: chunked"
    std::optional<std::uint64_t> length;  // "Content-Length"
    // The host of an absolute-form target ("http://host:port/path"), which names the host in
    // place of `Host`; `target` then holds its path and query.
    std::optional<std::string> authority;
    // Not of the head: the connection came from a process of another user, or of one that
    // cannot be told.
    bool stranger = false;

    // The first header of that name, whatever its case.
    std::optional<std::string> header(std::string_view name) const;
    // Whether a body follows the head.
    bool has_body() const { return chunked || length.value_or(0) > 0; }
};

// Why a head cannot be taken: the status and message of its answer.
struct Refusal {
    std::uint16_t status = 400;
    std::string message;
};

// The number of blank lines (CRLF or LF) that `bytes` begins with, in bytes: those between
// requests are skipped.
std::size_t blank_prefix(std::string_view bytes);

// Where the head that `bytes` begins with ends, just past the blank line that ends it (CRLF or a
// lone LF), looking for it from `from` on (a position already searched without finding it).
std::optional<std::size_t> head_end(std::string_view bytes, std::size_t from = 0);

// The request of a whole head, its blank line included: a request line "METHOD target
// HTTP/1.x", then header lines "Name: value". Folded lines, control characters, a malformed
// length, a transfer coding other than chunked, both a length and a coding, or a second `Host`
// are refused. HTTP/1.0 framed by chunks closes after its answer.
std::expected<Request, Refusal> parse(std::string_view head);

// The event index a `Last-Event-ID` value names (blanks around it are ignored), or why it names
// none.
std::expected<std::uint64_t, std::string> event_index(std::string_view value);

// A chunked body's decoder, fed what arrives in pieces of any size.
class Chunked {
  public:
    enum class Status { More, Done, TooLarge, Invalid };
    struct Step {
        Status status = Status::More;
        std::size_t used = 0;  // bytes of the input taken; after `Done`, the rest is not the body
    };

    // Appends the body's bytes of `input` to `body`, never letting it pass `limit` bytes.
    Step feed(std::string_view input, std::string& body, std::size_t limit);

    // What it holds of an unfinished line.
    std::size_t held() const { return line_.size(); }

    // The longest chunk-size line and trailer part it holds.
    static constexpr std::size_t line_limit = 4096;
    static constexpr std::size_t trailer_limit = 64u << 10;

  private:
    enum class State { Size, Data, DataEnd, Trailer, Done };
    State state_ = State::Size;
    std::string line_;
    std::uint64_t left_ = 0;
    std::size_t trailer_ = 0;
};

}  // namespace korvel::serve::http::request
