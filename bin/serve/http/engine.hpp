#pragma once

#include <atomic>
#include <cstdint>
#include <expected>
#include <memory>
#include <system_error>

#include "bin/serve/http/context.hpp"
#include "bin/serve/http/limits.hpp"
#include "platform/tcp.hpp"

// The embedded HTTP/1.1 server: a few event loops, each waiting for its share of the connections
// at once, read requests within the bounds of its `Limits`, hand the routes to a small fixed set
// of worker threads and write their answers and every event stream themselves, so that the number
// of threads does not depend on the number of clients.
namespace korvel::serve::http::engine {

class Engine {
  public:
    static std::expected<std::unique_ptr<Engine>, std::error_code> listen(
        const platform::tcp::Address& address, std::shared_ptr<const Context> context,
        Limits limits);
    ~Engine();
    Engine(const Engine&) = delete;
    Engine& operator=(const Engine&) = delete;

    std::uint16_t port() const;
    bool is_running() const;
    // Serves until `stop`: the requests being answered are answered and written first, while
    // waiting connections and streams end at once.
    void run();
    // From any thread.
    void stop();

    struct State;

  private:
    explicit Engine(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace korvel::serve::http::engine
