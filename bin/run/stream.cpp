#include "bin/run/stream.hpp"

#include <chrono>
#include <mutex>

#include <nlohmann/json.hpp>

#include "bin/run/output.hpp"
#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "stores/local/event.hpp"

namespace korvel::run::stream {

EventStream::EventStream(std::function<void(std::string_view)> write)
    : write_(write ? std::move(write) : std::function<void(std::string_view)>(print_locked)) {}

void EventStream::flush(const core::session::Session& session) {
    std::lock_guard lock(stdout_lock());
    for (std::size_t index = written_; index < session.events.size(); ++index) {
        const auto& [time, event] = session.events[index];
        auto line = outside(index, time, event)
                        .dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
        line += '\n';
        write_(line);
    }
    written_ = session.events.size();
}

std::uint64_t milliseconds(core::Time time) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

nlohmann::json outside(std::size_t index, core::Time time, const core::session::Event& event) {
    nlohmann::json object = nlohmann::json::object();
    if (auto text = local::event::encode(event)) {
        auto parsed = core::json::parse(*text);
        if (!parsed.syntax && !parsed.trailing) {
            auto value = core::json::to_value(parsed.root);
            if (value.is_object()) object = std::move(value);
        }
    }
    // nlohmann's objects keep their keys in ascending order, nested ones included.
    object["index"] = index;
    object["time"] = milliseconds(time);
    return object;
}

}  // namespace korvel::run::stream
