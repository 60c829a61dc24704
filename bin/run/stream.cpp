#include "bin/run/stream.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

#include "bin/agent/recording.hpp"
#include "bin/console/output.hpp"
#include "bin/export/json.hpp"

namespace korvel::run::stream {

EventStream::EventStream(std::function<void(std::string_view)> write)
    : write_(write ? std::move(write)
                   : std::function<void(std::string_view)>(console::print_locked)) {}

void EventStream::flush(const core::session::Session& session) {
    {
        std::lock_guard lock(console::stdout_lock());
        for (std::size_t index = written_; index < session.events.size(); ++index) {
            const auto& [time, event] = session.events[index];
            write_(export_::json::line(index, time, event) + "\n");
        }
        written_ = session.events.size();
    }
    const auto& waiting = session.waiting;
    bool refused = !session.id.empty() && waiting.events > 0;
    if (refused && !waiting_from_) {
        waiting_from_ = session.events.size() - waiting.events;
        not_saved(agent::not_saved(waiting.reason));
    } else if (!refused && waiting_from_) {
        saved(agent::saved_again(session.events.size() - *waiting_from_));
        waiting_from_.reset();
    }
}

void EventStream::not_saved(std::string_view message) {
    line("not_saved", message);
}

void EventStream::saved(std::string_view message) {
    line("saved", message);
}

void EventStream::line(std::string_view type, std::string_view message) {
    nlohmann::json line = {{"type", type}, {"message", message}};
    std::lock_guard lock(console::stdout_lock());
    write_(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace korvel::run::stream
