#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/iterator.hpp"
#include "core/provider_error.hpp"
#include "core/session.hpp"
#include "net/http_progress.hpp"
#include "providers/anthropic/records.hpp"
#include "providers/common/count.hpp"
#include "providers/common/sse.hpp"

// The decoding of a streamed answer into Response events and one final Completion.
namespace anthropic {

// The stop reason of the service's text and the error that the message stop adds for it.
struct Stop {
    core::session::StopReason reason;
    std::optional<core::provider::ModelProviderError> error;
};
Stop stop_reason(std::string_view text);

// What a block yields as it starts, takes an increment and ends; at most one item each.
std::optional<core::session::ModelResponse> start(const Block& block);
std::optional<core::session::ModelResponse> apply(Block& block, const Delta& delta);
std::optional<core::session::ModelResponse> stop(Block& block);
// A tool call needs an id, a name and arguments that read as JSON.
std::optional<core::provider::ModelProviderError> validate(const Block& block);

class Stream final : public core::Iterator<core::session::Event> {
  public:
    // Each piece of content renews `progress`, the mark of the response that the events come
    // from (none: nothing to renew).
    Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
           std::optional<std::string> request_id,
           std::shared_ptr<net::http::Progress> progress = nullptr);

    std::optional<core::session::Event> next() override;

    // Ends every block in index order; what they yield becomes pending.
    void stop_blocks();

  private:
    void read();
    void act(StreamEvent event);
    void message_stop();
    void close(core::provider::ModelProviderError error);
    void complete(std::optional<core::session::StopReason> reason,
                  std::optional<core::provider::ModelProviderError> error);
    void count(const TokenCounts& counts);
    void emit(std::optional<core::session::ModelResponse> item);

    core::IteratorPtr<provider_common::http::sse::Item> events_;
    std::shared_ptr<net::http::Progress> progress_;
    std::deque<core::session::Event> pending_;
    std::map<std::uint64_t, Block> blocks_;
    std::size_t started_ = 0;  // block starts, a block started again under its index included
    std::optional<std::string> stop_reason_;
    std::optional<std::string> model_;
    std::optional<std::string> request_id_;
    std::array<std::uint64_t, 4> last_{};  // input, output, cache read, cache write
    provider_common::CountWarning count_warning_{"Anthropic"};
    core::session::Usage usage_;  // gathered since the last yielded event
    bool finished_ = false;
    bool completed_ = false;  // the completion was yielded
};

}  // namespace anthropic
