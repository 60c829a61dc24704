#include "providers/lmstudio/stream.hpp"

#include <utility>

#include "providers/lmstudio/policy.hpp"

namespace lmstudio::stream {

Stream::Stream(core::IteratorPtr<provider_common::http::sse::Item> events)
    : inner_(policy(), std::move(events), std::nullopt) {}

}  // namespace lmstudio::stream
