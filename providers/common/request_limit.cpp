#include "providers/common/request_limit.hpp"

#include <fmt/format.h>

namespace provider_common::request_limit {

namespace {

// What a request holds besides its history and its tools: the model, settings, the frame of the
// messages; with room to spare for estimates.
constexpr std::uint64_t frame = 64 << 10;

}  // namespace

std::uint64_t room(std::uint64_t limit, const std::optional<std::string>& system,
                   const std::vector<core::extension::tool::ToolInfo>& tools) {
    std::uint64_t taken = frame;
    // A system prompt may be sent more than once (a system block and instructions).
    if (system) taken += 2 * system->size();
    for (const auto& tool : tools)
        taken +=
            tool.name.size() + 2 * tool.description.size() +
            tool.parameters.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace).size() +
            256;
    return limit > taken ? limit - taken : 0;
}

std::optional<core::provider::ModelProviderError> check(std::uint64_t size, std::uint64_t limit) {
    if (size <= limit) return std::nullopt;
    return core::provider::ModelProviderError::Request{fmt::format(
        "the request of {} bytes is larger than the {} bytes the service takes, even with the "
        "conversation's largest items shortened; run /compact or start a new session",
        size, limit)};
}

}  // namespace provider_common::request_limit
