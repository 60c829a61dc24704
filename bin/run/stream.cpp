#include "bin/run/stream.hpp"

#include <mutex>

#include "bin/export/json.hpp"
#include "bin/run/output.hpp"

namespace korvel::run::stream {

EventStream::EventStream(std::function<void(std::string_view)> write)
    : write_(write ? std::move(write) : std::function<void(std::string_view)>(print_locked)) {}

void EventStream::flush(const core::session::Session& session) {
    std::lock_guard lock(stdout_lock());
    for (std::size_t index = written_; index < session.events.size(); ++index) {
        const auto& [time, event] = session.events[index];
        write_(export_::json::line(index, time, event) + "\n");
    }
    written_ = session.events.size();
}

}  // namespace korvel::run::stream
