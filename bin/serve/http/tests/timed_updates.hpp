#pragma once

// Watch updates as a session's watch gives them: a sequence that can be waited on until a
// deadline, fed by the test through a channel or replayed from a list.

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <utility>
#include <vector>

#include "core/channel.hpp"
#include "core/timed_iterator.hpp"
#include "core/transport.hpp"

namespace korvel::serve::http::testing {

using Update = core::transport::watch::Update;
using Watch = std::unique_ptr<core::TimedIterator<Update>>;

// The updates sent into the channel; it ends once every sender is gone.
class Timed : public core::TimedIterator<Update> {
  public:
    // `settled`: everything was sent before the watch began, so that no later call of the reader's
    // notification is needed.
    explicit Timed(core::Receiver<Update> receiver, bool settled = false)
        : receiver_(std::move(receiver)), settled_(settled) {}
    bool notify(std::function<void()>) override { return settled_; }
    std::optional<Update> next() override { return receiver_.recv(); }
    std::expected<Update, core::RecvError> next_until(
        std::chrono::steady_clock::time_point deadline) override {
        return receiver_.recv_until(deadline);
    }

  private:
    core::Receiver<Update> receiver_;
    bool settled_;
};

// The updates, all waiting at once, then the end.
inline Watch replay(std::vector<Update> updates) {
    auto [sender, receiver] = core::make_channel<Update>(std::nullopt);
    for (auto& update : updates)
        sender.send(std::move(update));
    return std::make_unique<Timed>(std::move(receiver), true);
}

}  // namespace korvel::serve::http::testing
