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
#include "platform/process.hpp"

// The one DevTools connection of a running browser: commands of many threads over its DevTools
// pipe, with flattened sessions for the tabs.
namespace browser::protocol {

// A command's `result`, or the browser's error text.
using Reply = std::expected<nlohmann::json, std::string>;

// The failure of every command once the connection has ended.
std::string closed();

class Connection {
  public:
    // Speaks over the browser's pipes: commands go to `commands`, messages come from `messages`.
    // Starts the reader thread, which routes replies to their callers, folds events into
    // `state` and passes newly attached targets to `setup`.
    static core::Result<std::shared_ptr<Connection>> open(platform::process::Pipe commands,
                                                          platform::process::Pipe messages,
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

    // Closes the pipe of commands, which ends the browser, and ends the reader thread.
    ~Connection();

    // The writer and the table of waiting callers, shared with the reader thread.
    struct Wire;
    struct Waiters;

  private:
    Connection(std::shared_ptr<Wire> wire, std::shared_ptr<Waiters> waiters,
               std::shared_ptr<platform::process::Wakeup> stop)
        : wire_(std::move(wire)), waiters_(std::move(waiters)), stop_(std::move(stop)) {}

    std::shared_ptr<Wire> wire_;
    std::shared_ptr<Waiters> waiters_;
    // Ends the reader thread's wait for the browser.
    std::shared_ptr<platform::process::Wakeup> stop_;
    std::atomic<std::uint64_t> next_id_ = 1;
};

}  // namespace browser::protocol
