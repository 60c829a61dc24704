#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/channel.hpp"
#include "core/result.hpp"
#include "extensions/browser/src/event.hpp"
#include "extensions/browser/src/state.hpp"

// The one DevTools connection of a running browser: commands of many threads over its
// browser-level WebSocket, with flattened sessions for the tabs.
namespace browser::protocol {

// A command's `result`, or the browser's error text.
using Reply = std::expected<nlohmann::json, std::string>;

// The failure of every command once the connection has ended.
std::string closed();

class Connection {
  public:
    // Connects within `limit` and starts the reader thread, which routes replies to their
    // callers, folds events into `state` and passes newly attached targets to `setup`.
    static core::Result<std::shared_ptr<Connection>> open(std::string_view url,
                                                          std::chrono::milliseconds limit,
                                                          core::Sender<state::Setup> setup,
                                                          std::shared_ptr<state::State> state);

    // Writes the command; the channel later yields its reply, or closes when the connection
    // ends first.
    core::Result<core::Receiver<Reply>> send(std::string_view method, const nlohmann::json& params,
                                             std::optional<std::string_view> session = {});
    // `send`, then the reply within 30 s.
    core::Result<nlohmann::json> call(std::string_view method, const nlohmann::json& params,
                                      std::optional<std::string_view> session = {});
    // The reply to a command of `send` within 30 s, failing as `call` does: commands sent
    // together are answered in the time of one round trip.
    static core::Result<nlohmann::json> answer(core::Receiver<Reply>& reply,
                                               std::string_view method);
    // Until the reader thread has ended.
    bool is_open() const;

    // Closes the WebSocket; the reader thread then ends by itself.
    ~Connection();

    // The writer and the table of waiting callers, shared with the reader thread.
    struct Wire;
    struct Waiters;

  private:
    Connection(std::shared_ptr<Wire> wire, std::shared_ptr<Waiters> waiters)
        : wire_(std::move(wire)), waiters_(std::move(waiters)) {}

    std::shared_ptr<Wire> wire_;
    std::shared_ptr<Waiters> waiters_;
    std::atomic<std::uint64_t> next_id_ = 1;
};

}  // namespace browser::protocol
