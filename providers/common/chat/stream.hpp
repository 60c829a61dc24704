#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/iterator.hpp"
#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "net/http_progress.hpp"
#include "providers/common/chat/chunk.hpp"
#include "providers/common/chat/policy.hpp"
#include "providers/common/chat/usage.hpp"
#include "providers/common/count.hpp"
#include "providers/common/sse.hpp"

namespace provider_common::chat {

using core::provider::ModelProviderError;

// The events made and not yet handed out, with the usage of the answer so far.
class Queue {
  public:
    // Every item and every piece of a call's arguments renews `progress`, the mark of the
    // response that the answer comes from (none: nothing to renew); `service` names the
    // service in the warning about a usage count that cannot be read.
    Queue(UsageRule rule, std::string_view service,
          std::shared_ptr<net::http::Progress> progress = nullptr)
        : rule_(rule), progress_(std::move(progress)), warning_(service) {}

    // Queues a Response event; under increments it carries what was reported since the last one.
    void push(core::session::ModelResponse item);
    // The answer grew without an item of its own (a piece of a call's arguments).
    void progressed() {
        if (progress_) progress_->made();
    }
    void report(const TokenUsage& usage);
    // The usage the completion carries: the totals, or the increments not yet handed out.
    core::session::Usage completion_usage();

    void push_completion(core::session::Event::Completion completion);
    bool empty() const { return events_.empty(); }
    core::session::Event pop();

    const Totals& totals() const { return totals_; }

  private:
    UsageRule rule_;
    std::shared_ptr<net::http::Progress> progress_;
    std::deque<core::session::Event> events_;
    Totals totals_;
    Increments increments_;
    Largest largest_;
    CountWarning warning_;
};

// One tool call assembled from its streamed pieces.
struct ToolCall {
    std::string id;          // fixed by the first non-empty one
    std::string name;        // fixed by the first non-empty one
    std::string arguments;   // every piece, joined
    bool announced = false;  // its ToolCall item is queued
    bool reported = false;   // its ToolArguments item is queued
};

// Whether arguments are acceptable under the rule: none, or the problem.
std::optional<std::string> arguments_problem(ArgumentsRule rule, std::string_view arguments);

// The one completion that every choice of every chunk feeds.
class Completion {
  public:
    Completion(const Policy& policy, std::optional<std::string> request_id);

    // Takes the choice's texts.
    void apply(Choice& choice, Queue& queue);
    // Queues the whole arguments of each announced call that has not reported them, unless blank.
    void report_arguments(Queue& queue);
    // The first failure of the answer, if any, with the stop reason.
    std::pair<std::optional<ModelProviderError>, std::optional<core::session::StopReason>>
    validate() const;
    std::optional<core::session::StopReason> stop_reason() const;
    // Whether a call's arguments have passed the answer limit.
    bool oversized() const { return oversized_; }
    // Whether a piece opened more tool calls than `parts::limit`.
    bool too_many() const { return too_many_; }

    void set_model(std::string model) { info_.model = std::move(model); }
    // The response facts, with the stop reason; they are left empty here.
    core::session::ResponseInfo take_info(std::optional<core::session::StopReason> stop);

  private:
    std::uint64_t key(const ToolCallDelta& piece) const;
    void apply_tool_call(ToolCallDelta& piece, Queue& queue);

    const Policy* policy_;
    std::optional<std::string> finish_reason_;
    std::map<std::uint64_t, ToolCall> calls_;
    core::session::ResponseInfo info_;
    bool oversized_ = false;
    bool too_many_ = false;
};

// The events of one streamed answer: its Response items, then exactly one Completion with the
// usage, the response facts and, when the answer failed, the error. Nothing is read from the
// event source once the Completion is queued, and the source is released then.
class Stream final : public core::Iterator<core::session::Event> {
  public:
    Stream(const Policy& policy, core::IteratorPtr<http::sse::Item> events,
           std::optional<std::string> request_id,
           std::shared_ptr<net::http::Progress> progress = nullptr);

    std::optional<core::session::Event> next() override;

    // The end of a normal answer: the completion is queued, or the failure is returned.
    std::optional<std::pair<ModelProviderError, std::optional<core::session::StopReason>>>
    complete();

  private:
    void handle(const std::string& data);
    void end();
    void fail(ModelProviderError error, std::optional<core::session::StopReason> stop);

    const Policy* policy_;
    core::IteratorPtr<http::sse::Item> events_;
    Queue queue_;
    Completion completion_;
    bool finished_ = false;
};

}  // namespace provider_common::chat
