// Fuzzes what an MCP client reads from outside: a configuration (`.mcp.json`, `--mcp-config`),
// the references to environment variables in its values, and the event stream of an answer
// over Streamable HTTP with what the transport does with each event. The input's first byte
// picks the reader: "s" the event stream, "e" the expansion, anything else the configuration
// (the rest of the input).
//
// Invariants: no reader fails but as a value; a failure's message holds no raw control
// character (but tab and line feed, as escaping keeps them) and never a value of `env`, `headers`
// or `args` (the marker "s3cr3t", when it appears only there); read servers are sorted by name,
// each once, and found by name; every transport expands or fails as a value. An event stream read
// in pieces (byte by byte, and at places the input's own hash picks) gives the events and the end
// it gives read whole; events are valid UTF-8; each event is read as JSON and, when it is no
// request, as the answer to a request. Expanding text without "${" gives it back; an expansion that
// fails names a variable.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/fuzz/cuts.hpp"
#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "core/json/utf8.hpp"
#include "extensions/mcp/config.hpp"
#include "extensions/mcp/protocol/message.hpp"
#include "extensions/mcp/transport/http/http.hpp"
#include "extensions/mcp/transport/sse/events.hpp"
#include "platform/env.hpp"

namespace {

namespace sse = mcp::transport::sse;

constexpr std::string_view marker = "s3cr3t";

[[noreturn]] void broken(std::string_view what, std::string_view text) {
    std::fprintf(stderr, "%.*s: %.*s\n", static_cast<int>(what.size()), what.data(),
                 static_cast<int>(text.size()), text.data());
    std::abort();
}

// A control character that `core::text::escape_controls` would have written as an escape (it
// keeps tab and line feed).
bool has_control(std::string_view text) {
    for (unsigned char c : text)
        if ((c < 0x20 && c != '\t' && c != '\n') || c == 0x7f) return true;
    return false;
}

std::size_t occurrences(std::string_view text, std::string_view word) {
    std::size_t n = 0;
    for (auto at = text.find(word); at != std::string_view::npos; at = text.find(word, at + 1))
        ++n;
    return n;
}

// The marker's occurrences in every string (keys too) of the value, and in those that are
// values of `env`, `headers` or `args` of a server entry.
void count_marker(const nlohmann::json& value, std::size_t& all) {
    if (value.is_string()) {
        all += occurrences(value.get_ref<const std::string&>(), marker);
    } else if (value.is_object()) {
        for (const auto& [key, item] : value.items()) {
            all += occurrences(key, marker);
            count_marker(item, all);
        }
    } else if (value.is_array()) {
        for (const auto& item : value)
            count_marker(item, all);
    }
}

std::size_t secret_markers(const nlohmann::json& root) {
    std::size_t secret = 0;
    if (!root.is_object() || !root.contains("mcpServers") || !root["mcpServers"].is_object())
        return 0;
    for (const auto& [name, entry] : root["mcpServers"].items()) {
        if (!entry.is_object()) continue;
        for (const char* member : {"env", "headers", "args"}) {
            auto it = entry.find(member);
            if (it == entry.end()) continue;
            if (it->is_object())
                for (const auto& [key, item] : it->items())
                    if (item.is_string())
                        secret += occurrences(item.get_ref<const std::string&>(), marker);
            if (it->is_array())
                for (const auto& item : *it)
                    if (item.is_string())
                        secret += occurrences(item.get_ref<const std::string&>(), marker);
        }
    }
    return secret;
}

void check_message(std::string_view message, bool secrets_only, std::string_view input) {
    if (message.empty()) broken("a failure without a message", input);
    if (has_control(message)) broken("a message with a raw control character", message);
    if (secrets_only && message.find(marker) != std::string_view::npos)
        broken("a message that shows a secret value", message);
}

void check_config(std::string_view text) {
    bool secrets_only = false;
    if (auto parsed = core::json::parse(text); !parsed.syntax && !parsed.trailing) {
        auto root = core::json::to_value(parsed.root);
        std::size_t all = 0;
        count_marker(root, all);
        secrets_only = all > 0 && all == secret_markers(root);
    }
    auto config = mcp::config::Config::from_str(text);
    if (!config) {
        check_message(config.error().display(), secrets_only, text);
        return;
    }
    const auto& servers = config->servers();
    for (std::size_t i = 0; i < servers.size(); ++i) {
        if (i > 0 && !(servers[i - 1].name < servers[i].name))
            broken("servers out of order or named twice", servers[i].name);
        if (config->get(servers[i].name) != &servers[i])
            broken("a server not found", servers[i].name);
        if (servers[i].timeout.millis() == 0) broken("a server without time", servers[i].name);
        auto expanded = mcp::config::expanded(servers[i].transport);
        if (!expanded) check_message(expanded.error().display(), false, text);
    }
    auto again = mcp::config::Config::from_iter(servers);
    if (again.servers() != servers) broken("servers inserted again differ", text);
}

void check_expand(std::string_view text) {
    auto expanded = mcp::config::expand(text);
    if (text.find("${") == std::string_view::npos) {
        if (!expanded || *expanded != text) broken("text without references changed", text);
        return;
    }
    if (!expanded) {
        auto message = expanded.error().display();
        if (message.find("environment variable `") == std::string::npos)
            broken("an expansion failure that names no variable", message);
        check_message(message, false, text);
    }
}

struct Outcome {
    std::vector<std::string> events;
    std::string end;  // "ended", "too large", or the read failure
    bool operator==(const Outcome&) const = default;
};

Outcome read_events(std::string_view body, const std::vector<std::size_t>& cuts) {
    std::size_t at = 0, next_cut = 0;
    sse::Events events(
        [&](std::span<char> buffer) -> std::expected<std::size_t, net::http::Failure> {
            while (next_cut < cuts.size() && cuts[next_cut] <= at)
                ++next_cut;
            std::size_t end = next_cut < cuts.size() ? cuts[next_cut] : body.size();
            std::size_t n = std::min(buffer.size(), end - at);
            std::copy_n(body.data() + at, n, buffer.data());
            at += n;
            return n;
        });
    Outcome outcome;
    for (;;) {
        auto data = events.next();
        if (!data) {
            outcome.end = std::holds_alternative<sse::TooLarge>(data.error())
                              ? "too large"
                              : std::get<net::http::Failure>(data.error()).message;
            return outcome;
        }
        if (!*data) {
            outcome.end = "ended";
            return outcome;
        }
        if (!core::json::utf8::valid(**data)) broken("an event that is not UTF-8", **data);
        if ((*data)->size() > sse::max_event) broken("an event past the limit", "");
        outcome.events.push_back(std::move(**data));
        if (outcome.events.size() > body.size() + 1) broken("more events than bytes", body);
    }
}

// What the transport does with an event of an answer stream, for requests 1 and 7.
void handle_event(const std::string& data) {
    auto parsed = core::json::parse(data);
    if (parsed.syntax || parsed.trailing) {
        if (auto shown = mcp::protocol::unreadable_response_id(data))
            (void)mcp::protocol::numeric_id(*shown);
        return;
    }
    auto value = core::json::to_value(parsed.root);
    if (value.is_object() && value.contains("method")) {
        (void)mcp::protocol::classify(std::move(value));
        return;
    }
    for (std::uint64_t id : {1, 7})
        (void)mcp::transport::http::response_to(value, id);
}

void check_events(std::string_view body) {
    auto each = fuzz::every_byte(body.size());
    auto hashed = fuzz::hashed_cuts(body);
    Outcome whole = read_events(body, {});
    if (!(read_events(body, each) == whole)) broken("events read byte by byte differ", body);
    if (!(read_events(body, hashed) == whole)) broken("events read in pieces differ", body);
    for (const auto& data : whole.events)
        handle_event(data);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static bool environment = [] {
        platform::env::set("KORVEL_FUZZ_SET", "v${KORVEL_FUZZ_SET}");
        platform::env::set("KORVEL_FUZZ_EMPTY", "");
        platform::env::set("KORVEL_FUZZ_UNSET", std::nullopt);
        return true;
    }();
    (void)environment;
    std::string_view text(reinterpret_cast<const char*>(data), size);
    if (text.empty()) return 0;
    char kind = text.front();
    text.remove_prefix(1);
    if (kind == 's')
        check_events(text);
    else if (kind == 'e')
        check_expand(text);
    else
        check_config(text);
    return 0;
}
