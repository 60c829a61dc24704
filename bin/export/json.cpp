#include "bin/export/json.hpp"

#include <chrono>

#include <nlohmann/json.hpp>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "stores/local/event.hpp"

namespace korvel::export_::json {

namespace {

// Never throws: text that is not UTF-8 is written with replacement characters.
std::string dump(const nlohmann::json& value, int indent) {
    return value.dump(indent, ' ', false, nlohmann::json::error_handler_t::replace);
}

}  // namespace

std::uint64_t milliseconds(core::Time time) {
    auto since = std::chrono::duration_cast<std::chrono::milliseconds>(time.time_since_epoch());
    // The clock's signed count of milliseconds always fits in 64 unsigned bits.
    static_assert(sizeof(since.count()) <= sizeof(std::uint64_t));
    return since.count() < 0 ? 0 : static_cast<std::uint64_t>(since.count());
}

nlohmann::json event(std::size_t index, core::Time time, const core::session::Event& event) {
    nlohmann::json object = nlohmann::json::object();
    if (auto text = local::event::encode(event)) {
        auto parsed = core::json::parse(*text);
        if (!parsed.syntax && !parsed.trailing) {
            auto value = core::json::to_value(parsed.root);
            if (value.is_object()) object = std::move(value);
        }
    }
    object["index"] = index;
    object["time"] = milliseconds(time);
    return object;
}

std::string line(std::size_t index, core::Time time, const core::session::Event& event) {
    return dump(json::event(index, time, event), -1);
}

std::string render(const core::session::Session& session) {
    auto events = nlohmann::json::array();
    for (std::size_t index = 0; index < session.events.size(); ++index)
        events.push_back(event(index, session.events[index].first, session.events[index].second));
    nlohmann::json document = {
        {"createdAt", milliseconds(session.created)},
        {"events", std::move(events)},
        {"id", session.id},
    };
    // Only a session loaded without some of its events has the member. The store numbers its
    // rows apart from "index", which counts the events exported: the name says which it is.
    for (const auto& damaged : session.unreadable)
        document["unreadable"].push_back(
            {{"reason", damaged.reason}, {"storedPosition", damaged.position}});
    return dump(document, 2) + "\n";
}

}  // namespace korvel::export_::json
