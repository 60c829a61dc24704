#pragma once

#include <cstddef>
#include <functional>
#include <string_view>

#include "bin/agent/observer.hpp"
#include "core/session.hpp"

namespace korvel::run::stream {

// The observer that writes every event of the session to standard output as one JSON object a
// line, as soon as it is recorded; deltas, views and notices are not written.
class EventStream : public agent::Observer {
  public:
    // `write` is called with standard output locked.
    explicit EventStream(std::function<void(std::string_view)> write = {});

    // Writes the events not written yet.
    void flush(const core::session::Session& session);

    void recorded(const core::session::Session& session) override { flush(session); }
    void tool_started(std::string_view, core::Spans) override {}
    void tool_finished(std::string_view, core::Spans, const core::session::ToolOutcome&) override {}

  private:
    std::function<void(std::string_view)> write_;
    std::size_t written_ = 0;
};

}  // namespace korvel::run::stream
