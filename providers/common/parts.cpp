/*
 * Formats the error of an oversized answer from the shared constant, so that message and limit
 * always agree.
 */
#include "providers/common/parts.hpp"

#include <fmt/format.h>

namespace provider_common::parts {

core::provider::ModelProviderError too_many(std::string_view label, std::string_view what) {
    return core::provider::ModelProviderError::Response{
        fmt::format("{} answer exceeds the limit of {} {}", label, limit, what)};
}

}  // namespace provider_common::parts
