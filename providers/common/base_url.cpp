#include "providers/common/base_url.hpp"
#include "core/text.hpp"

#include <fmt/format.h>

#include "providers/common/text.hpp"

namespace provider_common::http {

std::expected<std::string, core::provider::ModelProviderError> base_url(std::string configured,
                                                                        std::string_view label) {
    std::string_view text = core::text::trim(configured);
    while (!text.empty() && text.back() == '/')
        text.remove_suffix(1);
    if (text.empty())
        return std::unexpected(
            core::provider::ModelProviderError::Config{fmt::format("{} cannot be empty", label)});
    return std::string(text);
}

}  // namespace provider_common::http
