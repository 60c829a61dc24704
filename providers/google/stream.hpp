#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/iterator.hpp"
#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "net/http_progress.hpp"
#include "providers/common/count.hpp"
#include "providers/common/sse.hpp"

// The decoding of Gemini's streamed answers (`streamGenerateContent` with `alt=sse`).
namespace google {

struct FunctionCall {
    std::optional<std::string> id;
    std::string name;
    std::optional<nlohmann::json> args;
};

struct Part {
    std::optional<std::string> text;
    bool thought = false;
    std::optional<std::string> thought_signature;
    std::optional<FunctionCall> function_call;
};

struct CandidateContent {
    std::vector<Part> parts;
};

struct Candidate {
    std::optional<CandidateContent> content;
    std::optional<std::string> finish_reason;
    std::optional<std::string> finish_message;
};

struct PromptFeedback {
    std::optional<std::string> block_reason;
};

struct UsageMetadata {
    provider_common::Count prompt_token_count;
    provider_common::Count cached_content_token_count;
    provider_common::Count tool_use_prompt_token_count;
    provider_common::Count candidates_token_count;
    provider_common::Count thoughts_token_count;
};

// The data of one server-sent event.
struct Chunk {
    std::optional<std::vector<Candidate>> candidates;
    std::optional<PromptFeedback> prompt_feedback;
    std::optional<UsageMetadata> usage_metadata;
    std::optional<std::string> model_version;
    std::optional<nlohmann::json> error;
};

// The events of one streamed answer: text, thinking, thought signatures (provider state of
// "google"), tool calls with their arguments, and one completion. Output and reasoning travel
// with the first event handed out after a chunk reports them; input and cache reads once the
// answer has finished.
class Stream final : public core::Iterator<core::session::Event> {
  public:
    // Each piece of content renews `progress`, the mark of the response that the events come
    // from (none: nothing to renew).
    explicit Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
                    std::shared_ptr<net::http::Progress> progress = nullptr);

    std::optional<core::session::Event> next() override;

  private:
    using Error = core::provider::ModelProviderError;

    void read(Chunk& chunk);
    // False when the part fails the answer.
    bool read_part(Part& part);
    void end();
    void stop(Error error, std::optional<core::session::StopReason> reason);
    void settle_input();
    void queue(core::session::ModelResponse item);

    core::IteratorPtr<provider_common::http::sse::Item> events_;
    std::shared_ptr<net::http::Progress> progress_;
    std::deque<core::session::Event> queue_;
    std::uint64_t started_;  // nanoseconds since the Unix epoch
    std::uint64_t calls_ = 0;

    // The largest counts any chunk reported.
    provider_common::CountWarning count_warning_{"Gemini"};
    std::uint64_t prompt_ = 0;
    std::uint64_t cached_ = 0;
    std::uint64_t output_ = 0;
    std::uint64_t thoughts_ = 0;
    core::session::Usage reported_;  // given out, or waiting in `pending_`
    core::session::Usage pending_;   // for the next event handed out

    std::optional<std::string> finish_reason_;
    std::optional<std::string> finish_message_;
    std::optional<std::string> model_;
    bool thinking_open_ = false;
    bool thinking_last_ = false;
    bool content_seen_ = false;
    bool finished_ = false;
};

// The message of a JSON error value: its `error` member (or the value), then that one's
// `message` member (or itself), when it is a string.
std::optional<std::string> error_message(const nlohmann::json& value);

}  // namespace google
