#pragma once

#include <memory>
#include <optional>
#include <string>

#include "core/iterator.hpp"
#include "core/session.hpp"
#include "net/http_progress.hpp"
#include "providers/common/count.hpp"
#include "providers/common/sse.hpp"
#include "providers/openrouter/completion.hpp"

namespace openrouter {

// The events of one streamed chat-completions answer: the Response items of its choices, then
// exactly one Completion with the usage, the response facts and, when the answer failed, the
// error. Nothing is read from the connection once the Completion is queued.
class Stream final : public core::Iterator<core::session::Event> {
  public:
    // Each chunk that adds content renews `progress`, the mark of the response that the events
    // come from (none: nothing to renew).
    Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
           std::optional<std::string> request_id,
           std::shared_ptr<net::http::Progress> progress = nullptr);

    std::optional<core::session::Event> next() override;

  private:
    void handle(std::optional<provider_common::http::sse::Item> item);
    void end(bool marker_seen);
    void complete(std::optional<core::provider::ModelProviderError> error);

    core::IteratorPtr<provider_common::http::sse::Item> events_;
    std::shared_ptr<net::http::Progress> progress_;
    core::session::Usage usage_;
    provider_common::CountWarning count_warning_{"OpenRouter"};
    Queue queue_;
    Completion completion_;
    core::session::ResponseInfo info_;
    bool done_ = false;
};

}  // namespace openrouter
