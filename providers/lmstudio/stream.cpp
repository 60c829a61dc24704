/*
 * Sets up the shared chat stream under LM Studio's policy; `next` in the header then only forwards
 * to it.
 */
#include "providers/lmstudio/stream.hpp"

#include <utility>

#include "providers/lmstudio/policy.hpp"

namespace lmstudio::stream {

Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events,
               std::shared_ptr<net::http::Progress> progress)
    : inner_(policy(), std::move(events), std::nullopt, std::move(progress)) {}

}  // namespace lmstudio::stream
