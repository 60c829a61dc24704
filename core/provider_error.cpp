/*
 * Finds the text of an error by following nested Retryable wrappers inward: Retryable around
 * Retryable around Api{503, "busy"} gives "busy". The reference points into this error and lives
 * no longer.
 */
#include "core/provider_error.hpp"

namespace core::provider {

const std::string& ModelProviderError::message() const {
    const ModelProviderError* error = this;
    while (auto* retryable = std::get_if<Retryable>(&error->kind))
        error = &*retryable->error;
    return std::visit(
        [](const auto& kind) -> const std::string& {
            if constexpr (std::is_same_v<std::decay_t<decltype(kind)>, Retryable>) {
                std::abort();  // unwrapped above
            } else {
                return kind.message;
            }
        },
        error->kind);
}

}  // namespace core::provider
