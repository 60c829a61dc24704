#pragma once

#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>

#include <nlohmann/json.hpp>

#include "core/iterator.hpp"
#include "core/session.hpp"
#include "net/http_progress.hpp"
#include "providers/common/count.hpp"
#include "providers/common/sse.hpp"
#include "providers/openai/errors.hpp"
#include "providers/openai/item.hpp"

namespace openai {

// The stop reason of an answer that the service reports incomplete.
core::session::StopReason incomplete_reason(std::string_view reason);

// The session events of one streamed Responses answer: Response events as the content arrives,
// each piece handed out once although the service repeats it, then exactly one Completion.
class Stream final : public core::Iterator<core::session::Event> {
  public:
    // Each piece of content renews `progress`, the mark of the response that the events come
    // from (none: nothing to renew).
    Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
           std::optional<std::string> request_id,
           std::shared_ptr<net::http::Progress> progress = nullptr);

    std::optional<core::session::Event> next() override;

  private:
    using Index = std::optional<std::uint64_t>;
    using ThinkingKey = std::pair<Index, Index>;  // output index, summary index

    struct Call {
        std::string id;
        std::string arguments;
        bool handed_out = false;
    };

    void read(const std::string& data);
    Outcome<void> handle(const nlohmann::json& event);
    Outcome<void> text_delta(const nlohmann::json& event, Index index);
    Outcome<void> thinking_delta(const nlohmann::json& event, Index index);
    Outcome<void> call_added(const nlohmann::json& event, Index index);
    Outcome<void> arguments_event(const nlohmann::json& event, Index index, const char* field,
                                  bool done);
    Outcome<void> item_done(const nlohmann::json& event, Index index);
    Outcome<void> completed(const nlohmann::json& event);
    Outcome<void> failed(const nlohmann::json& event, bool incomplete);

    void queue_response(core::session::ModelResponse response);
    void push(core::session::ModelResponse response);
    void think(ThinkingKey key, std::string text);
    Outcome<void> finish(std::uint64_t index, const Item& item);
    // Marks the output item as streamed; true when it was before. Fails for an item past
    // `provider_common::parts::limit`.
    Outcome<bool> stream_item(std::uint64_t index);
    void record(const nlohmann::json& event);
    void complete();
    Outcome<void> identify(std::uint64_t index, const std::string& call_id);
    Outcome<void> arguments(std::uint64_t index, const std::string& text, bool done);
    void fail(Error error);

    core::session::Usage take_usage();
    core::session::ResponseInfo take_info();

    core::session::Usage usage_;
    provider_common::CountWarning count_warning_{"OpenAI"};
    std::optional<ThinkingKey> thinking_;
    core::IteratorPtr<provider_common::http::sse::Item> events_;
    std::shared_ptr<net::http::Progress> progress_;
    std::deque<core::session::Event> queue_;
    std::optional<std::string> model_;
    std::optional<std::string> request_id_;
    std::optional<core::session::StopReason> stop_reason_;
    std::optional<Error> error_;  // a malformed item, reported once the answer completes
    std::map<std::string, std::uint64_t> call_ids_;
    std::set<std::uint64_t> streamed_;  // every output item seen, so at most the limit
    std::set<std::uint64_t> finished_;
    std::map<std::uint64_t, Call> calls_;
    bool completed_ = false;
    bool tool_use_ = false;
    bool refused_ = false;
    bool done_ = false;
};

}  // namespace openai
