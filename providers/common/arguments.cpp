#include "providers/common/arguments.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/answer_limit.hpp"

namespace provider_common::arguments {

namespace {

constexpr std::size_t kept = core::provider::answer_limit + 1;

}  // namespace

bool append(std::string& arguments, std::string_view piece) {
    std::size_t taken = std::min(piece.size(), kept - std::min(kept, arguments.size()));
    std::size_t wanted = arguments.size() + taken;
    if (wanted > arguments.capacity())
        arguments.reserve(std::min(kept, std::max(wanted, 2 * arguments.capacity())));
    arguments.append(piece.substr(0, taken));
    return arguments.size() <= core::provider::answer_limit;
}

core::provider::ModelProviderError oversized(std::string_view label) {
    return core::provider::ModelProviderError::Response{
        fmt::format("{} tool call arguments exceed the limit of {} MiB", label,
                    core::provider::answer_limit >> 20)};
}

}  // namespace provider_common::arguments
