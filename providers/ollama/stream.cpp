/*
 * Turns the body of a streamed chat answer into session events. `Lines` cuts the bytes into text
 * lines; `Stream::next` pulls one line at a time, `handle` reads it as JSON and queues the events
 * it gives, and `finish` queues the closing Completion. Work is done on demand: a pull first
 * empties the queue and reads on only when the queue is empty and the answer is unfinished. An
 * answer finishes on a line with `done` true, on an error, or when the lines run out before
 * either.
 */
#include "providers/ollama/stream.hpp"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "providers/common/json_text.hpp"
#include "providers/common/parts.hpp"
#include "providers/common/retry.hpp"
#include "providers/ollama/http.hpp"

namespace ollama::stream {

namespace {

namespace json = core::json;
using core::session::Event;
using core::session::ModelResponse;
using net::http::Failure;
using net::http::FailureKind;

struct Function {
    std::string name;
    std::optional<nlohmann::json> arguments;
};

struct ToolCall {
    std::optional<std::string> id;
    Function function;
};

struct Message {
    std::optional<std::string> content;
    std::optional<std::string> thinking;
    std::optional<std::vector<ToolCall>> tool_calls;
};

// `error` stays raw JSON because its shape is not fixed: `handle` asks `http::error_message` for a
// text and falls back to the compact JSON.
struct Line {
    std::optional<std::string> model;
    std::optional<Message> message;
    std::optional<bool> done;
    std::optional<std::string> done_reason;
    provider_common::Count prompt_eval_count;
    provider_common::Count prompt_eval_cached_count;
    provider_common::Count eval_count;
    std::optional<nlohmann::json> error;
};

// Each form is built from the one before it, so their order matters. A tool call without a `name`
// key already fails here as an invalid line; one with an empty name passes and is refused in
// `handle`.
constexpr auto function_form =
    json::record<Function>("struct Function", json::required("name", &Function::name, json::text),
                           json::optional("arguments", &Function::arguments, json::any));

constexpr auto tool_call_form =
    json::record<ToolCall>("struct ToolCall", json::optional("id", &ToolCall::id, json::text),
                           json::required("function", &ToolCall::function, function_form));

constexpr auto message_form = json::record<Message>(
    "struct Message", json::optional("content", &Message::content, json::text),
    json::optional("thinking", &Message::thinking, json::text),
    json::optional("tool_calls", &Message::tool_calls, json::list(tool_call_form)));

constexpr auto line_form = json::record<Line>(
    "struct Line", json::optional("model", &Line::model, json::text),
    json::optional("message", &Line::message, message_form),
    json::optional("done", &Line::done, json::flag),
    json::optional("done_reason", &Line::done_reason, json::text),
    json::defaulted("prompt_eval_count", &Line::prompt_eval_count, provider_common::count),
    json::defaulted("prompt_eval_cached_count", &Line::prompt_eval_cached_count,
                    provider_common::count),
    json::defaulted("eval_count", &Line::eval_count, provider_common::count),
    json::optional("error", &Line::error, json::any));

// A clock set before 1970 counts below zero; it gives 0 here, since the cast would turn it into a
// huge number.
std::uint64_t now_nanos() {
    auto since = std::chrono::system_clock::now().time_since_epoch();
    auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(since).count();
    return nanos < 0 ? 0 : static_cast<std::uint64_t>(nanos);
}

Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}

ModelProviderError response_error(std::string message) {
    return ModelProviderError::Response{std::move(message)};
}

}  // namespace

std::optional<std::expected<std::string_view, ModelProviderError>> Lines::next() {
    while (read_) {
        // The search resumes at `scanned_`, so a long line that arrives over many reads is not
        // searched from its start each time. After a first read of 8192 bytes without a line feed,
        // the next search begins at offset 8192.
        if (const void* feed =
                std::memchr(buffer_.data() + scanned_, '\n', buffer_.size() - scanned_)) {
            auto end = static_cast<std::size_t>(static_cast<const char*>(feed) - buffer_.data());
            // None from `take` means a blank line, not the end, so the loop looks for the next
            // one.
            if (auto line = take(end, end + 1)) return line;
            continue;
        }
        scanned_ = buffer_.size();
        // Checked before reading more, so a line that never ends holds at most the limit plus one
        // read. `take` checks again, because the line feed may arrive in the very read that passes
        // the limit.
        if (buffer_.size() - start_ > line_limit)
            return std::unexpected(
                fail({FailureKind::InvalidData, "a line is longer than 16 MiB", nullptr}));
        // What is left without a line feed is the last line. Taking it moves `start_` to the end
        // of the buffer, so the pass after it finds nothing left and ends the lines.
        if (ended_) {
            if (start_ == buffer_.size()) {
                read_ = nullptr;
                return std::nullopt;
            }
            if (auto line = take(buffer_.size(), buffer_.size())) return line;
            continue;
        }
        // Keep only the unfinished line before reading more.
        if (start_ > 0) {
            // This moves the bytes that an earlier returned view points to, which is why a view
            // lasts only until the next pull. `scanned_` drops by the same amount to stay on the
            // same byte.
            buffer_.erase(0, start_);
            scanned_ -= start_;
            start_ = 0;
        }
        std::size_t kept = buffer_.size();
        // The buffer grows by a full read and is then cut back to what came: 100 kept bytes and a
        // read of 50 leave 150.
        buffer_.resize(kept + read_size);
        auto got = read_(std::span<char>(buffer_.data() + kept, read_size));
        if (!got) return std::unexpected(fail(got.error()));
        buffer_.resize(kept + *got);
        if (*got == 0) ended_ = true;
    }
    return std::nullopt;
}

// The line from `start_` to `end` (without its line feed), when it is not blank; the next line
// starts at `next`.
std::optional<std::expected<std::string_view, ModelProviderError>> Lines::take(std::size_t end,
                                                                               std::size_t next) {
    std::string_view line(buffer_.data() + start_, end - start_);
    // Both offsets move on before any check, so a blank line is passed as well and cannot be found
    // again.
    start_ = next;
    scanned_ = next;
    if (line.size() > line_limit)
        return std::unexpected(
            fail({FailureKind::InvalidData, "a line is longer than 16 MiB", nullptr}));
    // Checked on a whole line rather than on each read, because a read can end in the middle of a
    // multi-byte character.
    if (!json::utf8::valid(line))
        return std::unexpected(
            fail({FailureKind::InvalidData, "stream did not contain valid UTF-8", nullptr}));
    // Trimming also removes the CR of a CRLF ending, as only the LF was cut off.
    line = core::text::trim(line);
    if (line.empty()) return std::nullopt;
    return line;
}

// Clearing `read_` destroys the callable with the response it may own, and makes later calls of
// `next` return none at once.
ModelProviderError Lines::fail(const Failure& failure) {
    read_ = nullptr;
    buffer_ = {};
    start_ = scanned_ = 0;
    return provider_common::retry::transport::classify(
        ModelProviderError::Transport{
            fmt::format("failed to read the Ollama response: {}", failure.chain())},
        failure);
}

Lines lines(net::http::Response response) {
    // The closure owns the response, so the body lives as long as the `Lines`.
    return Lines([response = std::move(response)](std::span<char> buffer) mutable {
        return response.read(buffer);
    });
}

core::session::Usage usage(std::optional<std::uint64_t> prompt_eval_count,
                           std::optional<std::uint64_t> prompt_eval_cached_count,
                           std::optional<std::uint64_t> eval_count) {
    std::uint64_t prompt = prompt_eval_count.value_or(0);
    // With 100 prompt tokens and 30 cached, input is 70 and cache_read 30. With 120 cached of 100,
    // the cap gives 0 and 100; without it the unsigned subtraction would wrap round.
    std::uint64_t cached = std::min(prompt_eval_cached_count.value_or(0), prompt);
    core::session::Usage usage;
    usage.input = prompt - cached;
    usage.output = eval_count.value_or(0);
    usage.cache_read = cached;
    return usage;
}

Stream::Stream(Lines lines, std::shared_ptr<net::http::Progress> progress)
    : lines_(std::move(lines)), progress_(std::move(progress)), started_(now_nanos()) {}

std::optional<Event> Stream::next() {
    // A line may queue nothing, such as one with empty content, so the loop goes on until there is
    // an event or the answer is finished.
    for (;;) {
        if (!queue_.empty()) {
            Event event = std::move(queue_.front());
            queue_.pop_front();
            return event;
        }
        if (finished_) return std::nullopt;
        auto line = lines_.next();
        if (!line)
            finish(provider_common::retry::retryable(
                response_error("Ollama response stream ended before completion"), std::nullopt));
        else if (!*line)
            finish(std::move(*line).error());
        else
            handle(**line);
    }
}

void Stream::handle(std::string_view text) {
    auto parsed = json::read_text(line_form, text);
    if (!parsed) {
        finish(
            response_error(fmt::format("invalid Ollama stream line: {}", parsed.error().render())));
        return;
    }
    Line& line = *parsed;
    if (line.model) info_.model = std::move(line.model);

    // Tested before the message: a line with both gives only the error.
    if (line.error) {
        auto reported = http::error_message(*line.error);
        std::string message =
            reported ? std::move(*reported) : provider_common::json_text::compact(*line.error);
        finish(provider_common::retry::stream::classify(
            response_error(fmt::format("Ollama response stream failed: {}", message)),
            *line.error));
        return;
    }

    if (line.message) {
        Message& message = *line.message;
        // Stands in for absent calls. Both arms of the choice in the loop are lvalues of one type,
        // so the loop runs over the parsed calls themselves and not over a copy.
        std::vector<ToolCall> no_calls;
        // Lines whose fields are all empty do not renew the progress. This is worked out before
        // the texts are moved away below.
        bool content = (message.thinking && !message.thinking->empty()) ||
                       (message.content && !message.content->empty()) ||
                       (message.tool_calls && !message.tool_calls->empty());
        if (content && progress_) progress_->made();
        if (message.thinking && !message.thinking->empty())
            queue_.push_back(response(ModelResponse::Thinking{std::move(*message.thinking)}));
        if (message.content && !message.content->empty())
            queue_.push_back(response(ModelResponse::Text{std::move(*message.content)}));
        for (ToolCall& call : message.tool_calls ? *message.tool_calls : no_calls) {
            // Events queued before a bad call stay queued, so they are delivered ahead of the
            // failed Completion.
            if (call.function.name.empty()) {
                finish(response_error("Ollama tool call has no name"));
                return;
            }
            // `calls_` counts over the whole answer, not over one line.
            if (calls_ >= provider_common::parts::limit) {
                finish(provider_common::parts::too_many("Ollama", "tool calls"));
                return;
            }
            std::optional<std::string> arguments;
            const auto& given = call.function.arguments;
            // Absent arguments and an empty object both give a ToolCall without ToolArguments.
            if (given && given->is_object()) {
                if (!given->empty()) arguments = provider_common::json_text::compact(*given);
            } else if (given) {
                finish(response_error("Ollama tool call arguments are not an object"));
                return;
            }
            std::string id;
            // An absent, empty or repeated id is replaced, so that two calls do not share one. If
            // the second call of an answer repeats the first one's id, it becomes
            // `ollama-call-<started_>-1`.
            if (call.id && !call.id->empty() && !seen_ids_.contains(*call.id))
                id = std::move(*call.id);
            else
                id = fmt::format("ollama-call-{}-{}", started_, calls_);
            ++calls_;
            seen_ids_.insert(id);
            queue_.push_back(response(ModelResponse::ToolCall{id, std::move(call.function.name)}));
            if (arguments)
                queue_.push_back(
                    response(ModelResponse::ToolArguments{std::move(id), std::move(*arguments)}));
        }
    }

    if (!line.done.value_or(false)) return;
    using Kind = core::session::StopReason::Kind;
    const std::string reason = line.done_reason.value_or("");
    std::optional<ModelProviderError> error;
    // The order decides. A cut-off answer is an error even when it holds tool calls, and an answer
    // with calls stops for tool use even when the reason given is `stop`.
    if (reason == "length") {
        info_.stop_reason = core::session::StopReason::of(Kind::MaxTokens);
        error = response_error("Ollama response reached the output token limit");
    } else if (calls_ > 0) {
        info_.stop_reason = core::session::StopReason::of(Kind::ToolUse);
    } else if (reason.empty() || reason == "stop") {
        info_.stop_reason = core::session::StopReason::of(Kind::EndTurn);
    } else {
        info_.stop_reason = core::session::StopReason::other_reason(reason);
    }
    for (const auto* count :
         {&line.prompt_eval_count, &line.prompt_eval_cached_count, &line.eval_count})
        count_warning_.check(*count);
    finish(std::move(error), usage(line.prompt_eval_count.value(),
                                   line.prompt_eval_cached_count.value(), line.eval_count.value()));
}

// Queues the one Completion; nothing is read after it.
void Stream::finish(std::optional<ModelProviderError> error, core::session::Usage usage) {
    // `finished_` makes `next` return none once the queue, with this Completion at its end, is
    // empty.
    queue_.push_back(Event::Completion{std::exchange(info_, {}), usage, std::move(error)});
    finished_ = true;
}

}  // namespace ollama::stream
