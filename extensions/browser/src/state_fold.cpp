// The fold of DevTools events into the tab state. It never fails: members that are absent or
// of another type read as their defaults, and events for unknown tabs, frames, requests or
// downloads change nothing.
#include <algorithm>
#include <cmath>
#include <limits>

#include <fmt/format.h>

#include "extensions/browser/src/state.hpp"

namespace browser::state {

namespace {

using nlohmann::json;

const json& null_value() {
    static const json null;
    return null;
}

// The member at the path of keys, or null.
const json& at(const json& value, std::initializer_list<const char*> keys) {
    const json* node = &value;
    for (const char* key : keys) {
        if (!node->is_object()) return null_value();
        auto it = node->find(key);
        if (it == node->end()) return null_value();
        node = &*it;
    }
    return *node;
}

std::optional<std::string> text(const json& value) {
    if (!value.is_string()) return std::nullopt;
    return value.get<std::string>();
}

std::string text_or(const json& value, std::string_view fallback) {
    return value.is_string() ? value.get<std::string>() : std::string(fallback);
}

std::optional<std::int64_t> integer(const json& value) {
    if (value.is_number_unsigned()) return static_cast<std::int64_t>(value.get<std::uint64_t>());
    if (value.is_number_integer()) return value.get<std::int64_t>();
    return std::nullopt;
}

// Any JSON number as a byte count: truncated, negative ones 0, huge ones the largest count.
std::optional<std::uint64_t> count(const json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer())
        return static_cast<std::uint64_t>(std::max<std::int64_t>(value.get<std::int64_t>(), 0));
    if (!value.is_number_float()) return std::nullopt;
    double number = value.get<double>();
    if (!(number > 0)) return 0;
    if (number >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
    return static_cast<std::uint64_t>(number);
}

std::optional<std::uint16_t> status(const json& value) {
    auto number = integer(value);
    if (!number) return std::nullopt;
    return static_cast<std::uint16_t>(static_cast<std::uint64_t>(*number) & 0xFFFF);
}

Level console_level(std::string_view type) {
    if (type == "debug") return Level::Debug;
    if (type == "warning") return Level::Warning;
    if (type == "error" || type == "assert") return Level::Error;
    return Level::Info;
}

Level log_level(std::string_view level) {
    if (level == "verbose") return Level::Debug;
    if (level == "warning") return Level::Warning;
    if (level == "error") return Level::Error;
    return Level::Info;
}

std::optional<Setup> attached(Inner& inner, const json& params) {
    auto session = text(at(params, {"sessionId"}));
    if (!session) return std::nullopt;
    if (at(params, {"targetInfo", "type"}) != "page") return Setup::Other{*session};
    auto target = text(at(params, {"targetInfo", "targetId"}));
    if (!target) return std::nullopt;
    if (inner.by_target(*target)) return Setup::Page{*session};
    Tab tab;
    tab.number = ++inner.opened;
    tab.target_id = *target;
    tab.session_id = *session;
    tab.opener_id = text(at(params, {"targetInfo", "openerId"}));
    tab.url = text_or(at(params, {"targetInfo", "url"}), "");
    if (!inner.current) inner.current = tab.number;
    inner.tabs.push_back(std::move(tab));
    return Setup::Page{*session};
}

void gone(Inner& inner, const json& params, bool destroyed) {
    auto target = text(at(params, {"targetId"}));
    if (!target) target = text(at(params, {"targetInfo", "targetId"}));
    auto session = text(at(params, {"sessionId"}));
    auto it = std::find_if(inner.tabs.begin(), inner.tabs.end(), [&](const Tab& tab) {
        return (target && tab.target_id == *target) || (session && tab.session_id == *session);
    });
    if (it == inner.tabs.end()) return;
    if (!destroyed) {
        it->crashed = true;
        return;
    }
    bool was_current = inner.current == it->number;
    inner.tabs.erase(it);
    if (was_current)
        inner.current = inner.tabs.empty() ? std::nullopt : std::optional(inner.tabs.back().number);
}

// A navigation whose response becomes a download ends as aborted just before the download
// begins; it did not fail. The newest such request of the download's URL is cleared.
void became_download(Inner& inner, std::string_view url) {
    Request* newest = nullptr;
    for (Tab& tab : inner.tabs)
        for (Request& request : tab.requests)
            if (request.url == url && request.error == "net::ERR_ABORTED" &&
                (!newest || request.sequence > newest->sequence))
                newest = &request;
    if (newest) newest->error.reset();
}

std::optional<Setup> browser_event(Inner& inner, std::string_view method, const json& params) {
    if (method == "Target.attachedToTarget") return attached(inner, params);
    if (method == "Target.targetInfoChanged") {
        auto target = text(at(params, {"targetInfo", "targetId"}));
        if (Tab* tab = target ? inner.by_target(*target) : nullptr) {
            tab->url = text_or(at(params, {"targetInfo", "url"}), "");
            tab->title = text_or(at(params, {"targetInfo", "title"}), "");
        }
    } else if (method == "Target.targetCrashed") {
        gone(inner, params, false);
    } else if (method == "Target.targetDestroyed" || method == "Target.detachedFromTarget") {
        gone(inner, params, true);
    } else if (method == "Browser.downloadWillBegin") {
        auto guid = text(at(params, {"guid"}));
        if (!guid) return std::nullopt;
        Download download;
        download.guid = *guid;
        download.url = text_or(at(params, {"url"}), "");
        download.suggested_name = text_or(at(params, {"suggestedFilename"}), "download");
        became_download(inner, download.url);
        inner.downloads.push_back(std::move(download));
    } else if (method == "Browser.downloadProgress") {
        auto guid = text(at(params, {"guid"}));
        if (!guid) return std::nullopt;
        auto it = std::find_if(inner.downloads.begin(), inner.downloads.end(),
                               [&](const Download& d) { return d.guid == *guid; });
        if (it == inner.downloads.end()) return std::nullopt;
        it->state = text_or(at(params, {"state"}), "inProgress");
        it->received = count(at(params, {"receivedBytes"})).value_or(0);
    }
    return std::nullopt;
}

// A new loader, or `init`, starts the lifecycle of a new document.
void new_document(Tab& tab, std::optional<std::string> loader) {
    tab.loader_id = std::move(loader);
    tab.lifecycle.clear();
}

void request_sent(Inner& inner, Tab& tab, const json& params) {
    auto id = text_or(at(params, {"requestId"}), "");
    auto url = text_or(at(params, {"request", "url"}), "");
    if (url.starts_with("data:")) return;
    auto type = text_or(at(params, {"type"}), "Other");
    const json& redirect = at(params, {"redirectResponse"});
    if (!redirect.is_null()) {
        if (Request* earlier = tab.request(id)) {
            earlier->status = status(at(redirect, {"status"}));
            earlier->status_text = text_or(at(redirect, {"statusText"}), "");
            earlier->response_headers = at(redirect, {"headers"});
            earlier->finished = true;
        }
    }
    if (type != "WebSocket" && type != "EventSource") tab.inflight.insert(id);
    tab.activity = Clock::now();
    Request request;
    request.id = std::move(id);
    request.method = text_or(at(params, {"request", "method"}), "GET");
    request.url = std::move(url);
    request.resource_type = std::move(type);
    request.post_data = text(at(params, {"request", "postData"}));
    request.request_headers = at(params, {"request", "headers"});
    request.sequence = ++inner.sequence;
    push(tab, std::move(request));
}

void request_ended(Tab& tab, const json& params, bool failed) {
    auto id = text_or(at(params, {"requestId"}), "");
    tab.inflight.erase(id);
    tab.activity = Clock::now();
    Request* request = tab.request(id);
    if (!request) return;
    request->finished = true;
    request->size = count(at(params, {"encodedDataLength"}));
    if (!failed) return;
    if (auto reason = text(at(params, {"blockedReason"})))
        request->error = fmt::format("blocked: {}", *reason);
    else
        request->error = text(at(params, {"errorText"}));
}

void page_event(Inner& inner, Tab& tab, std::string_view method, const json& params) {
    auto main_frame = [&](const json& frame_id) {
        return frame_id.is_string() && frame_id.get_ref<const std::string&>() == tab.target_id;
    };
    if (method == "Page.frameNavigated") {
        const json& frame = at(params, {"frame"});
        if (!at(frame, {"parentId"}).is_null()) return;
        tab.url = text_or(at(frame, {"url"}), "");
        ++tab.navigations;
        tab.world.reset();
        auto loader = text(at(frame, {"loaderId"}));
        if (loader != tab.loader_id) new_document(tab, std::move(loader));
    } else if (method == "Page.navigatedWithinDocument") {
        if (main_frame(at(params, {"frameId"}))) tab.url = text_or(at(params, {"url"}), "");
    } else if (method == "Page.lifecycleEvent") {
        if (!main_frame(at(params, {"frameId"}))) return;
        auto loader = text(at(params, {"loaderId"}));
        auto name = text_or(at(params, {"name"}), "");
        if (name == "init" || loader != tab.loader_id) new_document(tab, std::move(loader));
        tab.lifecycle.insert(std::move(name));
    } else if (method == "Page.frameStartedLoading" || method == "Page.frameStoppedLoading") {
        if (main_frame(at(params, {"frameId"}))) tab.loading = method == "Page.frameStartedLoading";
    } else if (method == "Page.javascriptDialogOpening") {
        tab.dialog =
            Dialog{text_or(at(params, {"type"}), "alert"), text_or(at(params, {"message"}), ""),
                   text_or(at(params, {"defaultPrompt"}), "")};
    } else if (method == "Page.javascriptDialogClosed") {
        tab.dialog.reset();
    } else if (method == "Runtime.executionContextCreated") {
        const json& context = at(params, {"context"});
        if (main_frame(at(context, {"auxData", "frameId"})) &&
            at(context, {"name"}) == "korvel-browser" && !tab.world)
            tab.world = integer(at(context, {"id"}));
    } else if (method == "Runtime.executionContextDestroyed") {
        auto id = integer(at(params, {"executionContextId"}));
        if (id && id == tab.world) tab.world.reset();
    } else if (method == "Runtime.executionContextsCleared") {
        tab.world.reset();
    } else if (method == "Runtime.consoleAPICalled") {
        std::string joined;
        if (const json& args = at(params, {"args"}); args.is_array()) {
            for (const auto& arg : args) {
                if (&arg != &args.front()) joined += ' ';
                joined += describe(arg);
            }
        }
        std::optional<std::string> where;
        const json& frames = at(params, {"stackTrace", "callFrames"});
        if (frames.is_array() && !frames.empty())
            where = location(at(frames[0], {"url"}), at(frames[0], {"lineNumber"}));
        log(tab, ++inner.sequence, console_level(text_or(at(params, {"type"}), "")), joined,
            std::move(where));
    } else if (method == "Runtime.exceptionThrown") {
        const json& details = at(params, {"exceptionDetails"});
        auto message = text(at(details, {"exception", "description"}));
        if (!message) message = text(at(details, {"text"}));
        log(tab, ++inner.sequence, Level::Error, message.value_or("Uncaught exception"),
            location(at(details, {"url"}), at(details, {"lineNumber"})));
    } else if (method == "Log.entryAdded") {
        const json& entry = at(params, {"entry"});
        log(tab, ++inner.sequence, log_level(text_or(at(entry, {"level"}), "")),
            text_or(at(entry, {"text"}), ""),
            location(at(entry, {"url"}), at(entry, {"lineNumber"})));
    } else if (method == "Network.requestWillBeSent") {
        request_sent(inner, tab, params);
    } else if (method == "Network.responseReceived") {
        auto code = status(at(params, {"response", "status"}));
        if (at(params, {"type"}) == "Document" && main_frame(at(params, {"frameId"})))
            tab.document_status = code;
        if (Request* request = tab.request(text_or(at(params, {"requestId"}), ""))) {
            request->status = code;
            request->status_text = text_or(at(params, {"response", "statusText"}), "");
            request->mime_type = text(at(params, {"response", "mimeType"}));
            request->response_headers = at(params, {"response", "headers"});
        }
    } else if (method == "Network.loadingFinished" || method == "Network.loadingFailed") {
        request_ended(tab, params, method == "Network.loadingFailed");
    } else if (method == "Input.dragIntercepted") {
        tab.drag = at(params, {"data"});
    } else if (method == "Inspector.targetCrashed") {
        tab.crashed = true;
    }
}

}  // namespace

std::optional<Setup> Inner::apply(const protocol::Event& event) {
    if (!event.session) return browser_event(*this, event.method, event.params);
    auto it = std::find_if(tabs.begin(), tabs.end(),
                           [&](const Tab& tab) { return tab.session_id == *event.session; });
    if (it != tabs.end()) page_event(*this, *it, event.method, event.params);
    return std::nullopt;
}

}  // namespace browser::state
