#include "bin/run/stream.hpp"

#include <mutex>

#include <nlohmann/json.hpp>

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
    bool saved = !session.id.empty();
    // A store failure clears the session's identifier, after its notice.
    if (saved_.value_or(false) && !saved)
        not_saved(notice_.empty() ? "The session is not saved" : notice_);
    saved_ = saved;
}

void EventStream::not_saved(std::string_view message) {
    if (!unsaved_) unsaved_ = std::string(message);
    nlohmann::json line = {{"type", "not_saved"}, {"message", message}};
    std::lock_guard lock(console::stdout_lock());
    write_(line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace) + "\n");
}

}  // namespace korvel::run::stream
