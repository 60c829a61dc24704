/*
 * Sets up the shared chat stream decoder with Kimi's policy, handing over the event source and the
 * request ID, which may be absent.
 */
#include "providers/kimi/stream.hpp"

#include <utility>

#include "providers/kimi/policy.hpp"

namespace kimi {

Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
               std::optional<std::string> request_id)
    : inner_(policy(), std::move(events), std::move(request_id)) {}

std::optional<std::string> error_message(const nlohmann::json& value) {
    return provider_common::chat::error_message(value);
}

}  // namespace kimi
