#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "core/result.hpp"
#include "net/http_failure.hpp"
#include "net/http_headers.hpp"
#include "net/http_progress.hpp"

namespace net::http {

// The largest body that `Response::read_to_end` takes by default.
inline constexpr std::size_t max_body = std::size_t{64} << 20;

struct Options {
    std::string user_agent;
    std::chrono::milliseconds connect_timeout{30'000};
    // The longest wait for the response headers, from the start of the request.
    std::chrono::milliseconds header_timeout{600'000};
    // The longest silence once the headers have arrived: a streamed answer may take long as a
    // whole, but not stall.
    std::chrono::milliseconds idle_timeout{600'000};
    // The longest time without progress once a reader has taken the response's `progress`
    // mark: bytes that carry nothing (keep-alives) renew the silence but not the progress.
    std::optional<std::chrono::milliseconds> progress_timeout;
    // The most that one response body may decode to, and how many times its bytes on the wire it
    // may grow to once past `expansion_floor` decoded bytes (a short body may pack far): past
    // either, the transfer fails with the reason, so that a compressed body that expands far (a
    // bomb) neither holds a core decoding it nor feeds a reader for long.
    std::uint64_t max_decoded = std::uint64_t{1} << 30;
    std::uint64_t max_expansion = 200;
    std::uint64_t expansion_floor = std::uint64_t{16} << 20;
};

struct Request {
    std::string method = "GET";
    std::string url;
    Headers headers;
    std::string body;
    // The longest the whole request may take: connecting, sending, waiting for the response and
    // reading its body. Past it the wait or the read fails with a Timeout failure.
    std::optional<std::chrono::milliseconds> timeout;
    // Asked while the request waits for the network; once it answers true the wait ends with a
    // Cancelled failure within a few tens of milliseconds. Also watched by the response's reads.
    std::function<bool()> interrupted;
    // When set, the body goes to it from inside the transfer, piece by piece as it is decoded,
    // with the status of the final response, instead of being held for `Response::read`, which
    // then only drives the transfer to its end. Nothing is held back, so a compressed body that
    // expands far never fills the buffer that libcurl keeps for a paused transfer. Answering false
    // ends the transfer there, as its end.
    std::function<bool(std::uint16_t status, std::string_view piece)> sink;
};

// A response whose headers have arrived; the body is pulled by the caller. Destroying it or
// `close` ends the transfer and its connection.
class Response {
  public:
    struct Transfer;
    explicit Response(std::unique_ptr<Transfer> transfer);
    Response(Response&&) noexcept;
    Response& operator=(Response&&) noexcept;
    ~Response();

    std::uint16_t status() const;
    const Headers& headers() const;

    // Up to buffer.size() bytes of the (decoded) body, blocking until some arrive; 0 once the
    // body has ended. With a sink, it gives 0 once the sink has had the whole body.
    std::expected<std::size_t, Failure> read(std::span<char> buffer);
    // The rest of the body; fails once it exceeds `limit` bytes.
    std::expected<std::string, Failure> read_to_end(std::size_t limit = max_body);
    // The mark that the reader of a streamed body renews whenever the body makes progress; from
    // the first call on, reads fail with a Timeout failure once the client's `progress_timeout`
    // passes without it being renewed, whatever bytes arrive.
    std::shared_ptr<Progress> progress();
    // Ends the transfer at once, leaving the rest of the body unread (an endless event stream
    // whose answer is in); status and headers stay, and later reads find the end of the body.
    void close();

  private:
    std::unique_ptr<Transfer> transfer_;
};

// A blocking HTTP/HTTPS client: proxies from the environment, the system's trusted roots,
// gzip/deflate/brotli decoding, no redirects followed (keys never reach another host) and no
// retries. Each request has a transfer handle and a connection of its own, so a client may be
// shared by threads, and one request may be sent while the body of another is being read.
class Client {
  public:
    static core::Result<Client> create(Options options);

    // Sends the request and waits for the response headers.
    std::expected<Response, Failure> send(Request request) const;

  private:
    explicit Client(Options options) : options_(std::move(options)) {}
    Options options_;
};

// Loads and sets up the HTTP library on a thread of its own, so that a command which will send
// requests has it ready by the time it sends the first one.
void prepare();
// Waits for the set-up that `prepare` started. The program calls it before `main` returns, so
// that it never ends in the middle of loading.
void join_preparation();

}  // namespace net::http
