#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "bin/agent/observer.hpp"
#include "core/session.hpp"

namespace korvel::run::stream {

// The observer that writes every event of the session to standard output as one JSON object a
// line, as soon as it is recorded; deltas, views and notices are not written. When the store
// refuses the session's events, a line {"type":"not_saved","message":…} says so, with the
// store's reason; when it takes the events that waited, a line {"type":"saved","message":…}.
class EventStream : public agent::Observer {
  public:
    // `write` is called with standard output locked.
    explicit EventStream(std::function<void(std::string_view)> write = {});

    // Writes the events not written yet, and a line of the store's refusal or taking that came
    // with them.
    void flush(const core::session::Session& session);
    // Writes the line of a store failure, and of the store taking the session after all.
    void not_saved(std::string_view message);
    void saved(std::string_view message);

    void recorded(const core::session::Session& session) override { flush(session); }
    void tool_started(std::string_view, core::Spans) override {}
    void tool_finished(std::string_view, core::Spans, const core::session::ToolOutcome&) override {}

  private:
    void line(std::string_view type, std::string_view message);

    std::function<void(std::string_view)> write_;
    std::size_t written_ = 0;
    // The position of the first event that waits for the store, while some do.
    std::optional<std::size_t> waiting_from_;
};

}  // namespace korvel::run::stream
