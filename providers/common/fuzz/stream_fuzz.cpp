// Fuzzes the stream decoders of the model providers: Anthropic's messages stream, OpenAI's
// Responses stream, the chat-completions stream under the rules of DeepSeek, Kimi, xAI and LM
// Studio, OpenRouter's own chat-completions stream, Gemini's stream, Ollama's NDJSON answer and
// Claude Code's stream-json answer (its lines read as the connection to the child reads them). The
// first byte picks the decoder by its letter (a, o, d, k, x, l, r, g, n, c; any other byte by its
// value); an upper-case letter makes the read of the body fail at its end instead of ending
// cleanly. The rest is the body.
//
// Invariants, for every decoder:
// - no crash, no hang; a failure is a value (a completion with an error, never an exception);
// - exactly one completion, and it is the last event; the decoder stays ended after it;
// - the output is bounded by the input: at most one event per 4 bytes (and a few), and at most
//   4 bytes of text per byte of input (and a few kilobytes);
// - every text of every event (items, ids, names, arguments, states, error messages) is valid
//   UTF-8, as a stored event's JSON must be;
// - Ollama's lines fed in pieces (byte by byte, and at places the input's own hash picks) give
//   the events that the body read whole gives;
// - Claude Code's token counts: each increase is handed out once, so what was handed out adds
//   up to the largest counts seen.

#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "core/fuzz/cuts.hpp"
#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "core/session.hpp"
#include "providers/anthropic/stream.hpp"
#include "providers/claude/src/stream/stream.hpp"
#include "providers/claude/src/tools.hpp"
#include "providers/common/chat/stream.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/sse.hpp"
#include "providers/common/sse_parser.hpp"
#include "providers/common/text.hpp"
#include "providers/deepseek/policy.hpp"
#include "providers/google/stream.hpp"
#include "providers/kimi/policy.hpp"
#include "providers/lmstudio/policy.hpp"
#include "providers/ollama/stream.hpp"
#include "providers/openai/stream.hpp"
#include "providers/openrouter/stream.hpp"
#include "providers/xai/policy.hpp"

namespace {

namespace sse = provider_common::http::sse;
using core::provider::ModelProviderError;
using core::session::Event;
using core::session::ModelResponse;

[[noreturn]] void broken(const std::string& what) {
    std::fprintf(stderr, "%s\n", what.c_str());
    std::abort();
}

// ---------------------------------------------------------------------------------------------
// The event stream: the data of each event, then the failure that ends it, as the reader of a
// response body hands them out.

class Items final : public core::Iterator<sse::Item> {
  public:
    explicit Items(std::deque<sse::Item> items) : items_(std::move(items)) {}
    std::optional<sse::Item> next() override {
        if (items_.empty()) return std::nullopt;
        auto item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

  private:
    std::deque<sse::Item> items_;
};

core::IteratorPtr<sse::Item> items_of(std::string_view body, bool read_fails) {
    sse::Parser parser;
    parser.feed(body);
    if (read_fails)
        parser.fail({net::http::FailureKind::Incomplete, "transfer closed", nullptr});
    else
        parser.finish();
    std::deque<sse::Item> items;
    while (auto item = parser.next()) {
        if (*item) {
            items.push_back(std::move(**item).data);
            continue;
        }
        ModelProviderError error = ModelProviderError::Transport{
            fmt::format("failed to read the service response: {}", item->error().description)};
        items.push_back(std::unexpected(
            provider_common::retry::stream::eventsource(std::move(error), item->error())));
    }
    return std::make_unique<Items>(std::move(items));
}

// ---------------------------------------------------------------------------------------------
// Events as texts, to compare and to measure.

std::string describe(const core::session::Usage& usage) {
    return fmt::format("[{} {} {} {} {}]", usage.input, usage.output, usage.cache_read,
                       usage.cache_write, usage.reasoning);
}

// Ollama names a call without an id after the moment its answer began; that part is left out.
std::string call_id(const std::string& id) {
    constexpr std::string_view made = "ollama-call-";
    if (!id.starts_with(made)) return id;
    return std::string(made) + "*" + id.substr(id.rfind('-'));
}

std::string describe(const Event& event) {
    if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        std::string item = std::visit(
            [](const auto& r) -> std::string {
                using T = std::decay_t<decltype(r)>;
                if constexpr (std::is_same_v<T, ModelResponse::Text>) return "text " + r.text;
                if constexpr (std::is_same_v<T, ModelResponse::Thinking>)
                    return "thinking " + r.text;
                if constexpr (std::is_same_v<T, ModelResponse::ProviderState>)
                    return fmt::format("state {} {} {}", r.provider, r.state,
                                       r.display.value_or(""));
                if constexpr (std::is_same_v<T, ModelResponse::ToolCall>)
                    return fmt::format("call {} {}", call_id(r.id), r.name);
                if constexpr (std::is_same_v<T, ModelResponse::ToolArguments>)
                    return fmt::format("arguments {} {}", call_id(r.id), r.arguments);
            },
            response->response.kind);
        return item + " " + describe(response->usage);
    }
    if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
        const auto& info = completion->info;
        std::string text = "completion " + describe(completion->usage);
        if (info.stop_reason)
            text += fmt::format(" stop={}/{}", static_cast<int>(info.stop_reason->kind),
                                info.stop_reason->other);
        if (info.model) text += " model=" + *info.model;
        if (info.request_id) text += " id=" + *info.request_id;
        if (completion->error) {
            auto message = completion->error->message();
            if (message.empty()) broken("a failed completion without a message");
            text += fmt::format(" error={} {}", completion->error->kind.index(), message);
        }
        return text;
    }
    broken("a stream event that is neither a response item nor a completion");
}

std::string escaped(std::string_view text) {
    std::string shown;
    for (unsigned char c : text)
        shown += c >= 0x20 && c < 0x7f ? std::string(1, static_cast<char>(c))
                                       : fmt::format("\\x{:02x}", c);
    return shown;
}

// Pulls every event, checking the shape and the bounds of the output.
std::vector<std::string> pull(core::Iterator<Event>& stream, std::size_t input) {
    std::vector<std::string> events;
    std::size_t bytes = 0;
    bool completed = false;
    for (;;) {
        auto event = stream.next();
        if (!event) break;
        if (completed) broken("an event after the completion");
        completed = std::holds_alternative<Event::Completion>(event->kind);
        events.push_back(describe(*event));
        bytes += events.back().size();
        if (auto fault = provider_common::text::utf8_fault(events.back()))
            broken(
                fmt::format("an event that is not UTF-8 ({}): {}", *fault, escaped(events.back())));
        if (events.size() > input / 4 + 8)
            broken(fmt::format("{} events from {} bytes", events.size(), input));
        if (bytes > 4 * input + 4096)
            broken(fmt::format("{} bytes of events from {} bytes", bytes, input));
    }
    if (!completed) broken("the stream ended without a completion");
    if (stream.next() || stream.next()) broken("an ended stream gave another event");
    return events;
}

void show(const char* name, const std::vector<std::string>& events) {
    std::fprintf(stderr, "%s:\n", name);
    for (const auto& event : events)
        std::fprintf(stderr, "  %s\n", escaped(event).c_str());
}

// ---------------------------------------------------------------------------------------------
// Ollama: the body read in pieces.

ollama::stream::Read reader(std::string_view body, std::vector<std::size_t> cuts, bool fails) {
    return [body, cuts = std::move(cuts), fails, at = std::size_t{0}, next = std::size_t{0}](
               std::span<char> buffer) mutable -> std::expected<std::size_t, net::http::Failure> {
        if (at >= body.size()) {
            if (fails)
                return std::unexpected(net::http::Failure{net::http::FailureKind::Incomplete,
                                                          "transfer closed", nullptr});
            return 0;
        }
        std::size_t end = body.size();
        while (next < cuts.size() && cuts[next] <= at)
            ++next;
        if (next < cuts.size()) end = cuts[next];
        std::size_t n = std::min(end - at, buffer.size());
        std::memcpy(buffer.data(), body.data() + at, n);
        at += n;
        return n;
    };
}

std::vector<std::string> ollama_events(std::string_view body, std::vector<std::size_t> cuts,
                                       bool fails) {
    ollama::stream::Stream stream(ollama::stream::Lines(reader(body, std::move(cuts), fails)));
    return pull(stream, body.size());
}

void ollama_stream(std::string_view body, bool fails) {
    auto bytes = fuzz::every_byte(body.size());
    auto hashed = fuzz::hashed_cuts(body);
    auto whole = ollama_events(body, {}, fails);
    for (const auto* cuts : {&bytes, &hashed}) {
        auto pieces = ollama_events(body, *cuts, fails);
        if (pieces != whole) {
            show("whole", whole);
            show("in pieces", pieces);
            broken("the body read in pieces gives other events than read whole");
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Claude Code: its stream-json lines, read as the connection reads them once the replay is done
// (control messages and tool progress are the connection's own), with the token counts checked
// on the side.

class Lines final : public claude::stream::Source {
  public:
    explicit Lines(std::string_view body) : body_(body) {
        tools_ =
            claude::tools::Tools::make({{"fs_read", "Reads a file.", {{"type", "object"}}, false},
                                        {"calc", "Adds.", {{"type", "object"}}, false}})
                .value();
    }

    claude::process::Result<nlohmann::json> next() override {
        for (;;) {
            if (from_ > body_.size())
                return std::unexpected(ModelProviderError(ModelProviderError::Response{
                    "Claude Code exited before completing the response: exit status 0"}));
            auto end = body_.find('\n', from_);
            if (end == std::string_view::npos) end = body_.size();
            auto line = body_.substr(from_, end - from_);
            from_ = end + 1;
            if (from_ > body_.size() && line.empty()) continue;  // the last line's line feed
            if (line.ends_with('\r')) line.remove_suffix(1);
            auto parsed = core::json::parse(line);
            const auto* fault = parsed.syntax     ? &*parsed.syntax
                                : parsed.trailing ? &*parsed.trailing
                                                  : nullptr;
            if (fault)
                return std::unexpected(ModelProviderError(ModelProviderError::Response{
                    "invalid Claude Code JSON output: " + fault->render()}));
            auto message = core::json::to_value(parsed.root);
            auto type = type_of(message);
            if (type == "control_request" || type == "control_response" ||
                type == "control_cancel_request" || type == "tool_progress")
                continue;
            watch(message);
            return message;
        }
    }
    void resume() override {}
    const claude::tools::Tools& tools() const override { return tools_; }

  private:
    static std::string type_of(const nlohmann::json& value) {
        if (!value.is_object()) return "";
        auto found = value.find("type");
        return found != value.end() && found->is_string() ? found->get<std::string>() : "";
    }

    // Claude Code repeats cumulative counts: each increase is handed out once, so what was
    // handed out adds up to the largest counts seen.
    void watch(const nlohmann::json& message) {
        if (type_of(message) != "stream_event" || !message.contains("event")) return;
        const auto& event = message["event"];
        if (!event.is_object()) return;
        const nlohmann::json* usage = nullptr;
        if (type_of(event) == "message_start" && event.contains("message") &&
            event["message"].is_object() && event["message"].contains("usage"))
            usage = &event["message"]["usage"];
        if (type_of(event) == "message_delta" && event.contains("usage")) usage = &event["usage"];
        if (usage == nullptr) return;
        auto before = tokens_.seen;
        tokens_.report(*usage);
        const auto& seen = tokens_.seen;
        if (seen.input < before.input || seen.output < before.output ||
            seen.cache_read < before.cache_read || seen.cache_write < before.cache_write ||
            seen.reasoning < before.reasoning)
            broken("a token count went down");
        auto unsent = std::exchange(tokens_.unsent, {});
        handed_.input += unsent.input;
        handed_.output += unsent.output;
        handed_.cache_read += unsent.cache_read;
        handed_.cache_write += unsent.cache_write;
        handed_.reasoning += unsent.reasoning;
        if (handed_ != seen) broken("the counts handed out differ from the largest seen");
    }

    std::string_view body_;
    std::size_t from_ = 0;
    claude::tools::Tools tools_;
    claude::stream::Tokens tokens_;
    core::session::Usage handed_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) return 0;
    std::string_view body(reinterpret_cast<const char*>(data) + 1, size - 1);
    unsigned char first = data[0];
    bool fails = std::isupper(first) != 0;
    static constexpr std::string_view letters = "aodkxlrgnc";
    auto found = letters.find(static_cast<char>(std::tolower(first)));
    std::size_t decoder = found != std::string_view::npos ? found : first % letters.size();
    std::optional<std::string> request_id = "req_fuzz";
    std::unique_ptr<core::Iterator<Event>> stream;
    switch (decoder) {
        case 0:
            stream = std::make_unique<anthropic::Stream>(items_of(body, fails), request_id);
            break;
        case 1:
            stream = std::make_unique<openai::Stream>(items_of(body, fails), request_id);
            break;
        case 2:
            stream = std::make_unique<provider_common::chat::Stream>(
                deepseek::policy(), items_of(body, fails), request_id);
            break;
        case 3:
            stream = std::make_unique<provider_common::chat::Stream>(
                kimi::policy(), items_of(body, fails), request_id);
            break;
        case 4:
            stream = std::make_unique<provider_common::chat::Stream>(
                xai::policy(), items_of(body, fails), request_id);
            break;
        case 5:
            stream = std::make_unique<provider_common::chat::Stream>(
                lmstudio::policy(), items_of(body, fails), request_id);
            break;
        case 6:
            stream = std::make_unique<openrouter::Stream>(items_of(body, fails), request_id);
            break;
        case 7:
            stream = std::make_unique<google::Stream>(items_of(body, fails));
            break;
        case 8:
            ollama_stream(body, fails);
            return 0;
        default:
            stream = std::make_unique<claude::stream::Stream>(std::make_unique<Lines>(body),
                                                              [] { return false; });
            break;
    }
    pull(*stream, body.size());
    return 0;
}
