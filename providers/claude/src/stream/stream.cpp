#include "providers/claude/src/stream/stream.hpp"

#include <chrono>
#include <limits>

#include <fmt/format.h>

#include "providers/common/retry.hpp"

namespace claude::stream {

namespace {

using core::session::StopReason;

std::unexpected<ModelProviderError> fail(std::string message) {
    return std::unexpected(ModelProviderError(ModelProviderError::Response{std::move(message)}));
}

const nlohmann::json& at_or_null(const nlohmann::json& value, std::string_view key) {
    static const nlohmann::json null;
    if (!value.is_object()) return null;
    auto found = value.find(key);
    return found == value.end() ? null : *found;
}

std::optional<std::string> string_at(const nlohmann::json& value, std::string_view key) {
    const auto& found = at_or_null(value, key);
    if (found.is_string()) return found.get<std::string>();
    return std::nullopt;
}

std::optional<std::uint64_t> unsigned_of(const nlohmann::json& value) {
    if (value.is_number_unsigned()) return value.get<std::uint64_t>();
    if (value.is_number_integer() && value.get<std::int64_t>() >= 0)
        return static_cast<std::uint64_t>(value.get<std::int64_t>());
    return std::nullopt;
}

bool absent_or_null(const nlohmann::json& value, std::string_view key) {
    return at_or_null(value, key).is_null();
}

// A count that is no count is left out, with the stream's one warning.
void fold(std::uint64_t& seen, std::uint64_t& unsent, const nlohmann::json& value,
          provider_common::CountWarning& warning) {
    auto count = unsigned_of(value);
    warning.check(!count && !value.is_null());
    if (!count) return;
    if (*count > seen) unsent += *count - seen;
    seen = std::max(seen, *count);
}

std::optional<StopReason> mapped(const std::optional<std::string>& reason) {
    using Kind = StopReason::Kind;
    if (!reason) return std::nullopt;
    if (*reason == "end_turn") return StopReason::of(Kind::EndTurn);
    if (*reason == "tool_use") return StopReason::of(Kind::ToolUse);
    if (*reason == "stop_sequence") return StopReason::of(Kind::StopSequence);
    if (*reason == "max_tokens") return StopReason::of(Kind::MaxTokens);
    if (*reason == "refusal") return StopReason::of(Kind::Refusal);
    if (*reason == "content_filter") return StopReason::of(Kind::ContentFilter);
    if (*reason == "pause_turn") return StopReason::of(Kind::Pause);
    return StopReason::other_reason(*reason);
}

// The wait until a moment given in seconds since the Unix epoch.
core::Duration until(std::uint64_t seconds) {
    using namespace std::chrono;
    auto now = duration_cast<nanoseconds>(system_clock::now().time_since_epoch());
    if (now.count() < 0) return {std::numeric_limits<std::uint64_t>::max(), 999'999'999};
    auto now_secs = static_cast<std::uint64_t>(now.count()) / 1'000'000'000;
    auto now_nanos =
        static_cast<std::uint32_t>(static_cast<std::uint64_t>(now.count()) % 1'000'000'000);
    if (seconds <= now_secs) return {};
    if (now_nanos == 0) return {seconds - now_secs, 0};
    return {seconds - now_secs - 1, 1'000'000'000 - now_nanos};
}

bool is_retryable(const ModelProviderError& error) {
    return std::holds_alternative<ModelProviderError::Retryable>(error.kind);
}

}  // namespace

void Tokens::report(const nlohmann::json& usage) {
    if (!usage.is_object()) return;
    fold(seen.input, unsent.input, at_or_null(usage, "input_tokens"), warning);
    fold(seen.output, unsent.output, at_or_null(usage, "output_tokens"), warning);
    fold(seen.cache_read, unsent.cache_read, at_or_null(usage, "cache_read_input_tokens"), warning);
    fold(seen.cache_write, unsent.cache_write, at_or_null(usage, "cache_creation_input_tokens"),
         warning);
    fold(seen.reasoning, unsent.reasoning,
         at_or_null(at_or_null(usage, "output_tokens_details"), "thinking_tokens"), warning);
}

ModelProviderError recovered_response() {
    return provider_common::retry::retryable(
        ModelProviderError(ModelProviderError::Response{
            "Claude Code replaced or ended an incomplete streamed response"}),
        std::nullopt);
}

blocks::Result<std::uint64_t> index(const nlohmann::json& event) {
    auto found = unsigned_of(at_or_null(event, "index"));
    if (!found) return fail("Claude Code content event has no block index");
    return *found;
}

namespace {

class ConnectionSource final : public Source {
  public:
    explicit ConnectionSource(protocol::Connection connection)
        : connection_(std::move(connection)) {}
    process::Result<nlohmann::json> next() override { return connection_.next(); }
    void resume() override { connection_.resume(); }
    const tools::Tools& tools() const override { return connection_.tools(); }

  private:
    protocol::Connection connection_;
};

}  // namespace

Stream::Stream(protocol::Connection connection, process::Cancel cancelled)
    : Stream(std::make_unique<ConnectionSource>(std::move(connection)), std::move(cancelled)) {}

Stream::Stream(std::unique_ptr<Source> source, process::Cancel cancelled)
    : connection_(std::move(source)), cancelled_(std::move(cancelled)) {}

void Stream::end() {
    queue_.clear();
    connection_.reset();
}

std::optional<Event> Stream::next() {
    if (connection_) connection_->resume();
    if (cancelled_()) {
        end();
        return std::nullopt;
    }
    for (;;) {
        if (!queue_.empty()) {
            auto event = std::move(queue_.front());
            queue_.pop_front();
            auto attach = [&](Usage& usage) { usage = std::exchange(tokens_.unsent, Usage{}); };
            if (auto* response = std::get_if<Event::Response>(&event.kind))
                attach(response->usage);
            else if (auto* completion = std::get_if<Event::Completion>(&event.kind))
                attach(completion->usage);
            return event;
        }
        if (!connection_) return std::nullopt;
        auto message = connection_->next();
        if (!message) {
            if (!cancelled_()) finish(message.error());
        } else if (auto handled = handle(*message); !handled && !cancelled_()) {
            finish(handled.error());
        }
        if (cancelled_()) {
            end();
            return std::nullopt;
        }
    }
}

blocks::Result<void> Stream::handle(const nlohmann::json& message) {
    if (!absent_or_null(message, "parent_tool_use_id"))
        return fail("Claude Code unexpectedly started a subagent response");
    auto type = string_at(message, "type");
    if (type == "error") return std::unexpected(protocol::result_error(message));
    if (type == "result") return result(message);
    if (type == "assistant") return assistant(message);
    if (type == "stream_event") return stream_event(at_or_null(message, "event"));
    if (type == "system") {
        if (string_at(message, "subtype") == "status" &&
            string_at(message, "status") == "compacting")
            return fail("Claude Code attempted to compact the application-owned conversation");
        return {};
    }
    if (type == "rate_limit_event") {
        const auto& info = at_or_null(message, "rate_limit_info");
        auto resets = unsigned_of(at_or_null(info, "resetsAt"));
        rate_limited_ = resets && string_at(info, "status") == "rejected";
        if (resets) resets_at_ = resets;
    }
    return {};
}

blocks::Result<void> Stream::stream_event(const nlohmann::json& event) {
    auto type = string_at(event, "type");
    if (type == "message_start") {
        if (started_) return std::unexpected(recovered_response());
        started_ = true;
        const auto& message = at_or_null(event, "message");
        message_id_ = string_at(message, "id");
        model_ = string_at(message, "model");
        tokens_.report(at_or_null(message, "usage"));
        return {};
    }
    if (type == "error") {
        const auto& error = at_or_null(event, "error");
        return std::unexpected(provider_common::retry::stream::classify(
            ModelProviderError(ModelProviderError::Response{protocol::message(error)}), event));
    }
    if (type == "ping") return {};
    if (!started_) return fail("Claude Code sent content outside a model response");
    if (type == "message_stop") return std::unexpected(recovered_response());
    if (type == "message_delta") {
        tokens_.report(at_or_null(event, "usage"));
        if (auto reason = string_at(at_or_null(event, "delta"), "stop_reason"))
            return stop(std::move(*reason));
        return {};
    }
    if (type == "content_block_start" || type == "content_block_delta" ||
        type == "content_block_stop") {
        auto at = index(event);
        if (!at) return std::unexpected(at.error());
        if (type == "content_block_start") {
            auto events =
                blocks_.start(*at, at_or_null(event, "content_block"), connection_->tools());
            if (!events) return std::unexpected(events.error());
            queue_all(std::move(*events));
            return {};
        }
        auto made = type == "content_block_delta" ? blocks_.delta(*at, at_or_null(event, "delta"))
                                                  : blocks_.stop(*at);
        if (!made) return std::unexpected(made.error());
        if (*made) queue_.push_back(std::move(**made));
    }
    return {};
}

blocks::Result<void> Stream::assistant(const nlohmann::json& message) {
    const auto& body = at_or_null(message, "message");
    if (auto id = string_at(message, "request_id")) request_id_ = std::move(id);
    if (auto error = string_at(message, "error")) assistant_error_ = std::move(error);
    bool no_error = absent_or_null(message, "error");
    bool refusal = string_at(body, "stop_reason") == "refusal";
    if (started_) {
        auto id = string_at(body, "id");
        if (no_error && message_id_ && id && *id != *message_id_) {
            if (refusal)
                return fail("Claude Code replaced an incomplete streamed response with a refusal");
            return std::unexpected(recovered_response());
        }
        tokens_.report(at_or_null(body, "usage"));
    }
    if (refusal) {
        if (!started_) {
            tokens_.report(at_or_null(body, "usage"));
            if (no_error) model_ = string_at(body, "model");
            if (const auto& content = at_or_null(body, "content"); content.is_array())
                for (const auto& block : content)
                    if (string_at(block, "type") == "text")
                        if (auto text = string_at(block, "text"))
                            queue_.push_back(Event::Response{
                                core::session::ModelResponse::Text{std::move(*text)}, {}});
        }
        return stop("refusal");
    }
    if (!started_ && no_error && at_or_null(body, "content").is_array()) {
        tokens_.report(at_or_null(body, "usage"));
        return std::unexpected(recovered_response());
    }
    return {};
}

blocks::Result<void> Stream::result(const nlohmann::json& message) {
    if (!started_) tokens_.report(at_or_null(message, "usage"));
    const auto& is_error = at_or_null(message, "is_error");
    if (!(is_error.is_boolean() && is_error.get<bool>()) &&
        string_at(message, "subtype") == "success")
        return std::unexpected(recovered_response());
    if (string_at(message, "terminal_reason") == "blocking_limit")
        return std::unexpected(ModelProviderError(ModelProviderError::Request{fmt::format(
            "{}: Claude Code estimated that the conversation exceeds the context window of the "
            "model and did not send it",
            protocol::message(message))}));
    auto error = protocol::result_error(message);
    const auto& status = at_or_null(message, "api_error_status");
    const auto& code = assistant_error_;
    if ((code == "overloaded" || code == "rate_limit" || code == "server_error" ||
         (code == "unknown" && started_)) &&
        status.is_null())
        error = provider_common::retry::retryable(std::move(error), std::nullopt);
    bool too_many = status.is_number_integer() && status.get<std::int64_t>() == 429;
    if ((code == "rate_limit" || too_many) && rate_limited_ && is_retryable(error))
        error = provider_common::retry::retryable(std::move(error), until(resets_at_.value_or(0)));
    return std::unexpected(std::move(error));
}

blocks::Result<void> Stream::stop(std::string reason) {
    stop_reason_ = reason;
    for (auto [known, text] :
         {std::pair{"refusal", "model refused to respond"},
          {"max_tokens", "response reached the output token limit"},
          {"content_filter", "response was stopped by a content filter"},
          {"model_context_window_exceeded", "response reached the context window limit"}})
        if (reason == known) {
            finish(ModelProviderError(
                ModelProviderError::Response{fmt::format("Claude Code {}", text)}));
            return {};
        }
    if (auto finished = blocks_.finish(); !finished) return finished;
    if ((reason == "tool_use") != blocks_.has_tools())
        return fail("Claude Code tool calls do not match its stop reason");
    finish(std::nullopt);
    return {};
}

void Stream::finish(std::optional<ModelProviderError> error) {
    connection_.reset();
    if (error) queue_all(blocks_.abort());
    queue_.push_back(
        Event::Completion{core::session::ResponseInfo{mapped(stop_reason_), model_, request_id_},
                          {},
                          std::move(error)});
}

void Stream::queue_all(std::vector<Event> events) {
    for (auto& event : events)
        queue_.push_back(std::move(event));
}

}  // namespace claude::stream
