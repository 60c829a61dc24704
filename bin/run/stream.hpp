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
// stops saving the session, a line {"type":"not_saved","message":…} says so, with the reason.
class EventStream : public agent::Observer {
  public:
    // `write` is called with standard output locked.
    explicit EventStream(std::function<void(std::string_view)> write = {});

    // Writes the events not written yet, and the line of a store failure that came with them.
    void flush(const core::session::Session& session);
    // Writes the line of a store failure: the session is not saved from here on.
    void not_saved(std::string_view message);
    // The reason of the first store failure, when there was one.
    const std::optional<std::string>& unsaved() const { return unsaved_; }

    void recorded(const core::session::Session& session) override { flush(session); }
    void notice(std::string_view message) override { notice_ = message; }
    void tool_started(std::string_view, core::Spans) override {}
    void tool_finished(std::string_view, core::Spans, const core::session::ToolOutcome&) override {}

  private:
    std::function<void(std::string_view)> write_;
    std::size_t written_ = 0;
    // Whether the session was saved when last seen, once seen.
    std::optional<bool> saved_;
    std::string notice_;
    std::optional<std::string> unsaved_;
};

}  // namespace korvel::run::stream
