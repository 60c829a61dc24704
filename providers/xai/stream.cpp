/*
 * Binds the shared stream and its helpers to xAI: the stream runs under xAI's policy, and the
 * separate arguments check names the same JsonObject rule as that policy, so the two must change
 * together.
 */
#include "providers/xai/stream.hpp"

#include <utility>

#include "providers/xai/policy.hpp"

namespace xai {

Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
               std::optional<std::string> request_id)
    : inner_(policy(), std::move(events), std::move(request_id)) {}

std::optional<std::string> error_message(const nlohmann::json& value) {
    return provider_common::chat::error_message(value);
}

std::optional<std::string> arguments_object(std::string_view text) {
    return provider_common::chat::arguments_problem(
        provider_common::chat::ArgumentsRule::JsonObject, text);
}

}  // namespace xai
