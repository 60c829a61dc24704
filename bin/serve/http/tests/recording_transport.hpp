#pragma once

// What the HTTP API tests put behind the server: a transport that keeps the calls that reached
// it, whose watches replay their updates from a list.

#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "bin/serve/http/server.hpp"
#include "bin/serve/http/tests/timed_updates.hpp"

namespace korvel::serve::http::testing {

namespace transport = core::transport;
using transport::TransportError;
using transport::TransportResult;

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
