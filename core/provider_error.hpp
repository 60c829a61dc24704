#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <variant>

#include "core/box.hpp"
#include "core/duration.hpp"
#include "core/variant.hpp"

namespace core::provider {

// The error every model provider returns.
struct ModelProviderError {
    struct Config {
        std::string message;
    };
    struct Request {
        std::string message;
    };
    struct Transport {
        std::string message;
    };
    struct Api {
        std::uint16_t status = 0;
        std::string message;
    };
    struct Response {
        std::string message;
    };
    // The call may succeed when repeated; `after` is the wait the service asked for.
    // `timed_out`: the call ended because the client's deadline passed (not stored).
    struct Retryable {
        Box<ModelProviderError> error;
        std::optional<Duration> after;
        bool timed_out = false;
    };

    using Kind = std::variant<Config, Request, Transport, Api, Response, Retryable>;
    Kind kind;

    template <KindOf<ModelProviderError, Kind> T>
    ModelProviderError(T&& kind) : kind(std::forward<T>(kind)) {}

    // The message as shown anywhere: that of the first cause that is not retryable, without the
    // status of an API error.
    const std::string& message() const;
};

}  // namespace core::provider
