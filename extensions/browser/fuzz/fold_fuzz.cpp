// Fuzzes the DevTools messages and the fold of their events into the tab state: the input is
// one message a line, read as the connection reads it (JSON, then an event when it has a string
// `method`); an input that starts with "*" has its events folded over and over (up to 1,001
// times, about 5,000 events in all), so that the bounds are reached. The fold never fails; after
// every event (of the first and the last round) a tab keeps at most 1,000 console entries and 1,000
// requests, an entry's text is at most 2,000 characters and "…", entries and requests come in the
// order of their sequence numbers, the current tab is one of the tabs (and is set while there are
// tabs), tab numbers are distinct and below the next one to be given out; the logs tool's
// renderings are JSON arrays of one element per entry or request.

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "extensions/browser/src/event.hpp"
#include "extensions/browser/src/state.hpp"

namespace {

namespace state = browser::state;

[[noreturn]] void broken(const char* what) {
    std::fprintf(stderr, "%s\n", what);
    std::abort();
}

// The event that a message of the browser carries, as the connection takes it: an object that
// is no reply (no unsigned `id`) and has a string `method`.
std::optional<browser::protocol::Event> event_of(std::string_view line) {
    auto parsed = core::json::parse(line);
    if (parsed.syntax || parsed.trailing) return std::nullopt;
    nlohmann::json message = core::json::to_value(parsed.root);
    if (!message.is_object()) return std::nullopt;
    if (auto id = message.find("id"); id != message.end() && id->is_number_unsigned())
        return std::nullopt;
    auto method = message.find("method");
    if (method == message.end() || !method->is_string()) return std::nullopt;
    browser::protocol::Event event{method->get<std::string>(), std::nullopt, nullptr};
    if (auto session = message.find("sessionId"); session != message.end() && session->is_string())
        event.session = session->get<std::string>();
    if (auto params = message.find("params"); params != message.end())
        event.params = std::move(*params);
    return event;
}

// The number of characters (scalar values) of UTF-8 text.
std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        if ((c & 0xC0) != 0x80) ++n;
    return n;
}

void check(const state::Inner& inner) {
    if (inner.tabs.empty() != !inner.current) broken("a current tab without tabs, or none with");
    if (inner.current) {
        bool found = false;
        for (const auto& tab : inner.tabs)
            found = found || tab.number == *inner.current;
        if (!found) broken("the current tab is none of the tabs");
    }
    std::set<std::uint32_t> numbers;
    for (const auto& tab : inner.tabs) {
        if (!numbers.insert(tab.number).second) broken("two tabs with one number");
        if (tab.number == 0 || tab.number > inner.opened) broken("a tab number not given out");
        if (tab.entries.size() > 1000) broken("more than 1,000 console entries");
        if (tab.requests.size() > 1000) broken("more than 1,000 requests");
        std::uint64_t last = 0;
        for (const auto& entry : tab.entries) {
            if (entry.sequence <= last || entry.sequence > inner.sequence)
                broken("console entries out of order");
            last = entry.sequence;
            if (characters(entry.text) > 2001) broken("a console entry longer than its bound");
        }
        last = 0;
        for (const auto& request : tab.requests) {
            if (request.sequence <= last || request.sequence > inner.sequence)
                broken("requests out of order");
            last = request.sequence;
        }
    }
}

void check_rendered(const std::string& text, std::size_t count) {
    auto parsed = core::json::parse(text);
    if (parsed.syntax || parsed.trailing) broken("a rendering that is not JSON");
    auto value = core::json::to_value(parsed.root);
    if (!value.is_array() || value.size() != count)
        broken("a rendering that is not an array of its items");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view text(reinterpret_cast<const char*>(data), size);
    std::size_t rounds = 1;
    if (text.starts_with("*")) {
        rounds = 1001;
        text.remove_prefix(1);
    }
    std::vector<browser::protocol::Event> events;
    while (!text.empty()) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
        if (auto event = event_of(line)) events.push_back(std::move(*event));
    }
    if (events.empty()) return 0;
    // About 5,000 events folded in all: still enough rounds to pass the bounds.
    if (rounds > 1) rounds = std::min<std::size_t>(1001, 1 + 5000 / events.size());
    state::Inner inner;
    for (std::size_t round = 0; round < rounds; ++round) {
        for (const auto& event : events) {
            (void)inner.apply(event);
            if (round == 0 || round + 1 == rounds) check(inner);
        }
    }
    for (const auto& tab : inner.tabs) {
        std::vector<state::Entry> entries(tab.entries.begin(), tab.entries.end());
        std::vector<state::Request> requests(tab.requests.begin(), tab.requests.end());
        check_rendered(state::render(entries), entries.size());
        check_rendered(state::render(requests), requests.size());
    }
    return 0;
}
