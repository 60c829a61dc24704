#pragma once

// What the HTTP API tests put behind the server: watch updates replayed from a list, and a
// transport that keeps the calls that reached it.

#include <deque>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "bin/serve/http/server.hpp"

namespace korvel::serve::http::testing {

namespace transport = core::transport;
using transport::TransportError;
using transport::TransportResult;
using Update = transport::watch::Update;

class Updates : public core::Iterator<Update> {
  public:
    explicit Updates(std::deque<Update> updates) : updates_(std::move(updates)) {}
    std::optional<Update> next() override {
        if (updates_.empty()) return std::nullopt;
        auto update = std::move(updates_.front());
        updates_.pop_front();
        return update;
    }

  private:
    std::deque<Update> updates_;
};

// A transport that notes its calls; `calls` hands over those noted since the last time.
class RecordingTransport : public transport::Transport {
  public:
    std::vector<std::string> calls() {
        std::lock_guard lock(mutex_);
        return std::exchange(calls_, {});
    }

  protected:
    void note(std::string call) {
        std::lock_guard lock(mutex_);
        calls_.push_back(std::move(call));
    }

  private:
    std::mutex mutex_;
    std::vector<std::string> calls_;
};

}  // namespace korvel::serve::http::testing
