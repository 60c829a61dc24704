#include "extensions/browser/src/state.hpp"

#include <algorithm>

#include "core/json/write.hpp"

namespace browser::state {

namespace {

constexpr std::size_t max_items = 1000;
constexpr std::size_t max_text = 2000;

// The byte length of the first `n` characters (scalar values) of UTF-8 text, or none when it
// has no more than that.
std::optional<std::size_t> prefix(std::string_view text, std::size_t n) {
    std::size_t characters = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (characters++ == n) return i;
    }
    return std::nullopt;
}

std::string compact(const nlohmann::json& value) {
    core::json::Writer writer;
    writer.value(value);
    return std::move(writer).finish().value_or("null");
}

const std::string* string_member(const nlohmann::json& object, const char* key) {
    if (!object.is_object()) return nullptr;
    auto it = object.find(key);
    return it != object.end() && it->is_string() ? it->get_ptr<const std::string*>() : nullptr;
}

}  // namespace

std::string_view name(Level level) {
    switch (level) {
        case Level::Debug:
            return "debug";
        case Level::Info:
            return "info";
        case Level::Warning:
            return "warning";
        case Level::Error:
            return "error";
    }
    return "info";
}

Request* Tab::request(std::string_view id) {
    auto it = std::find_if(requests.rbegin(), requests.rend(),
                           [&](const Request& request) { return request.id == id; });
    return it == requests.rend() ? nullptr : &*it;
}

Tab* Inner::tab(std::uint32_t number) {
    auto it =
        std::find_if(tabs.begin(), tabs.end(), [&](const Tab& t) { return t.number == number; });
    return it == tabs.end() ? nullptr : &*it;
}

Tab* Inner::by_target(std::string_view target_id) {
    auto it = std::find_if(tabs.begin(), tabs.end(),
                           [&](const Tab& t) { return t.target_id == target_id; });
    return it == tabs.end() ? nullptr : &*it;
}

std::optional<Setup> State::apply(const protocol::Event& event) {
    std::optional<Setup> setup;
    {
        std::lock_guard lock(mutex_);
        setup = inner_.apply(event);
    }
    changed_.notify_all();
    return setup;
}

void log(Tab& tab, std::uint64_t sequence, Level level, std::string_view text,
         std::optional<std::string> location) {
    std::string kept(text);
    if (auto cut = prefix(text, max_text)) {
        kept.resize(*cut);
        kept += "\u2026";
    }
    if (tab.entries.size() >= max_items) tab.entries.pop_front();
    tab.entries.push_back(Entry{std::move(kept), std::move(location), sequence, level});
}

void push(Tab& tab, Request request) {
    if (tab.requests.size() >= max_items) tab.requests.pop_front();
    tab.requests.push_back(std::move(request));
}

std::string describe(const nlohmann::json& object) {
    if (object.is_object()) {
        if (auto it = object.find("value"); it != object.end())
            return it->is_string() ? it->get<std::string>() : compact(*it);
        for (const char* key : {"unserializableValue", "description", "type"})
            if (auto* text = string_member(object, key)) return *text;
    }
    return "";
}

std::optional<std::string> location(const nlohmann::json& url, const nlohmann::json& line) {
    if (!url.is_string() || url.get_ref<const std::string&>().empty()) return std::nullopt;
    const auto& text = url.get_ref<const std::string&>();
    if (line.is_number_unsigned() || (line.is_number_integer() && line.get<std::int64_t>() >= 0))
        return text + ":" + std::to_string(line.get<std::uint64_t>() + 1);
    return text;
}

}  // namespace browser::state
