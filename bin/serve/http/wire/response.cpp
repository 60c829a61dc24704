/*
 * Builds the JSON replies from the core's values. Small helpers turn optional parts into null or a
 * nested object, and the larger documents are put together from the smaller ones: a page from
 * session infos, a session from its events and its client state. Times go out through
 * `milliseconds` and file contents as Base64, since JSON holds neither directly.
 */
#include "bin/serve/http/wire/response.hpp"

#include "bin/export/json.hpp"
#include "bin/serve/http/wire/time.hpp"
#include "core/base64.hpp"
#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "stores/local/event/view.hpp"

namespace korvel::serve::http::wire::response {

namespace {

nlohmann::json optional_text(const std::optional<std::string>& text) {
    return text ? nlohmann::json(*text) : nlohmann::json(nullptr);
}

// Unlike most optional values here, an absent `account` is left out and not sent as null, and
// `fast` appears when true. A reader must take a missing `fast` as false.
nlohmann::json model(const core::store::settings::SelectedModel& model) {
    nlohmann::json object = {
        {"name", model.name}, {"provider", model.provider}, {"variant", model.variant}};
    if (model.account) object["account"] = *model.account;
    if (model.fast) object["fast"] = true;
    return object;
}

nlohmann::json view(const std::optional<core::Spans>& spans) {
    if (!spans) return nullptr;
    // The view's encoder gives JSON text, so it is parsed again to nest as a value and not as a
    // quoted string. Text that cannot be parsed turns into null and the rest of the reply stands.
    auto value = core::json::read_text(core::json::any, local::event::view::encode(*spans));
    return value ? std::move(*value) : nlohmann::json(nullptr);
}

nlohmann::json activity(const std::optional<core::client::Activity>& activity) {
    if (!activity) return nullptr;
    return {{"interrupted", activity->interrupted},
            {"started_at", milliseconds(activity->started)},
            {"step", activity->step},
            {"view", view(activity->view)}};
}

}  // namespace

nlohmann::json error(const core::transport::TransportError& error) {
    return response::error(core::transport::TransportError::code(error.kind), error.message);
}

nlohmann::json error(std::string_view code, std::string_view message) {
    return {{"error", code}, {"message", message}};
}

nlohmann::json session_info(const core::store::SessionInfo& info) {
    nlohmann::json directory = nullptr;
    // A path may hold bytes that are not UTF-8, on which nlohmann's `dump` throws by default, so
    // they are replaced first. Such a directory cannot be turned back into the exact path.
    if (info.directory) directory = core::json::utf8::lossy(info.directory->string());
    return {{"created_at", milliseconds(info.created)},
            {"directory", std::move(directory)},
            {"id", info.id},
            {"title", optional_text(info.title)}};
}

// `next` is null when the page names no successor.
nlohmann::json page(const core::store::Page<core::store::SessionInfo>& page) {
    auto items = nlohmann::json::array();
    for (const auto& info : page.items)
        items.push_back(session_info(info));
    return {{"items", std::move(items)}, {"next", optional_text(page.next)}};
}

// Uses the exporter's encoding, so a change there changes these replies as well.
nlohmann::json event(std::size_t index, core::Time time, const core::session::Event& event) {
    return export_::json::event(index, time, event);
}

nlohmann::json state(const core::client::State& state) {
    auto attachments = nlohmann::json::array();
    for (const auto& file : state.attachments)
        attachments.push_back(
            {{"data", core::base64::encode(file.data)}, {"media_type", file.media_type}});
    return {{"activity", activity(state.activity)},
            {"attachments", std::move(attachments)},
            {"mode", state.mode},
            {"model", state.model ? model(*state.model) : nlohmann::json(nullptr)},
            {"prompt", state.prompt},
            {"queue", state.queued},
            {"variant", optional_text(state.variant)}};
}

nlohmann::json session(const core::session::Session& session, const core::client::State& state) {
    auto events = nlohmann::json::array();
    // The position in the session is the event's index, counted from 0.
    for (std::size_t i = 0; i < session.events.size(); ++i)
        events.push_back(event(i, session.events[i].first, session.events[i].second));
    // `response::state` is qualified because the parameter `state` hides the function.
    return {{"created_at", milliseconds(session.created)},
            {"events", std::move(events)},
            {"id", session.id},
            {"state", response::state(state)}};
}

nlohmann::json accepted(bool queued) {
    return {{"status", queued ? "queued" : "started"}};
}

}  // namespace korvel::serve::http::wire::response
