#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/serve/http/context.hpp"
#include "bin/serve/http/limits.hpp"
#include "core/transport.hpp"

namespace korvel::serve::http::engine {
class Engine;
}

// The HTTP server of `serve`: a bound listener whose connections are served by a few event loops
// and worker threads, within the bounds of its `Limits`.
namespace korvel::serve::http {

struct Options {
    std::vector<std::string> allowed_origins;  // in command-line order
    std::optional<std::string> token;          // the bearer token every request must carry
    Limits limits;
};

class Server {
  public:
    // Binds the first address of `listen` ("host:port", port 0 picks one) that takes a
    // listener; the only failure is "cannot listen: {}".
    static std::expected<Server, std::string> bind(
        std::string_view listen, std::shared_ptr<core::transport::Transport> transport,
        Options options);

    Server(Server&&) noexcept;
    Server& operator=(Server&&) noexcept;
    ~Server();

    // The bound address as a URL writes it: "127.0.0.1:4280", "[::1]:4280".
    std::string address() const;
    std::uint16_t port() const { return port_; }
    bool is_loopback() const;

    bool is_running() const;
    // Serves until `stop`; the requests still running are answered before it returns, while
    // event streams end.
    void run();
    void stop();

  private:
    Server() = default;

    std::unique_ptr<engine::Engine> server_;
    std::shared_ptr<Context> context_;
    std::string host_;
    std::uint16_t port_ = 0;
};

}  // namespace korvel::serve::http
