#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/provider_error.hpp"
#include "core/time.hpp"
#include "net/http_failure.hpp"
#include "net/http_headers.hpp"
#include "providers/common/retry_delay.hpp"
#include "providers/common/sse_parser.hpp"

// Which provider failures are worth trying again, and after how long. Errors are marked by
// wrapping them into the retryable kind, never nested and never reworded; nothing here retries.
namespace provider_common::retry {

using core::provider::ModelProviderError;
using delay::Wait;

// The error as retryable; one that already is keeps its wrapped error and takes the larger wait.
ModelProviderError retryable(ModelProviderError error, Wait wait);

namespace http {

enum class Verdict { Unset, Yes, No };

// The retry hints of one HTTP answer's headers.
struct Hints {
    Wait delay;
    Verdict should_retry = Verdict::Unset;  // the service's own "x-should-retry"
};

// The first value of the header without blanks at its ends; none when absent or when it holds a
// byte that is neither a tab nor visible ASCII.
std::optional<std::string> header(const net::http::Headers& headers, std::string_view name);

// The wait of "retry-after-ms" (milliseconds), else of "retry-after" (seconds or HTTP-date).
Wait retry_after(const net::http::Headers& headers, core::Time now);

Hints hints(const net::http::Headers& headers, std::uint16_t status, core::Time now);

// An answer with a status outside 200..299: the service's verdict, else the status (vetoed by a
// permanent code in the body), decides; the wait is the larger of the body's and the headers'.
ModelProviderError classify(ModelProviderError error, std::uint16_t status,
                            const std::optional<nlohmann::json>& body, const Hints& hints);

}  // namespace http

namespace transport {

// A failure of the connection or the transfer, by the chain of errors the client reported.
ModelProviderError classify(ModelProviderError error, const net::http::Failure& cause);

// The failure as a transport error whose message is its whole chain of causes, classified.
ModelProviderError error(const net::http::Failure& failure);

}  // namespace transport

namespace stream {

// A failure while an event stream is read.
ModelProviderError eventsource(ModelProviderError error,
                               const provider_common::http::sse::ParseFailure& failure);

// An error that the service reported as JSON: retryable only for a transient code.
ModelProviderError classify(ModelProviderError error, const nlohmann::json& body);

}  // namespace stream

}  // namespace provider_common::retry
