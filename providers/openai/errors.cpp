/*
 * Turns an HTTP answer outside 200 to 299 into a classified error with a readable message, and
 * reads waiting times out of the service's messages. `checked_response` is the main path: it
 * gathers the request ID and retry hints from the headers, then the detail from the body, and
 * passes them on for classification. `rate_limit_delay` works on message text alone. Doubles from
 * the service are checked for range before `from_seconds` casts them, since casting a value that
 * does not fit is undefined.
 */
#include "providers/openai/errors.hpp"
#include "providers/common/status.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <utility>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>

#include "core/json/any.hpp"
#include "core/json/read.hpp"
#include "core/text.hpp"
#include "providers/common/error_body.hpp"
#include "providers/common/request_id.hpp"
#include "providers/common/retry.hpp"
#include "providers/common/text.hpp"

namespace openai {

namespace {

namespace http = provider_common::http;
namespace json = core::json;

// The error object of a failed answer.
struct ApiError {
    std::optional<std::string> message;
    std::optional<std::string> type;
    std::optional<std::string> plan_type;
    std::optional<double> resets_at;  // seconds since the Unix epoch
    std::optional<double> resets_in_seconds;
};

struct ApiErrorResponse {
    ApiError error;
};

// Every member is optional, so an error object with just a type still yields a detail.
constexpr auto api_error_form = json::record<ApiError>(
    "struct ApiError", json::optional("message", &ApiError::message, json::text),
    json::optional("type", &ApiError::type, json::text),
    json::optional("plan_type", &ApiError::plan_type, json::text),
    json::optional("resets_at", &ApiError::resets_at, json::f64),
    json::optional("resets_in_seconds", &ApiError::resets_in_seconds, json::f64));

constexpr auto api_error_response_form = json::record<ApiErrorResponse>(
    "struct ApiErrorResponse", json::required("error", &ApiErrorResponse::error, api_error_form));

// A started second counts as a whole one.
std::uint64_t ceiling(core::Duration duration) {
    return duration.secs + (duration.nanos > 0 ? 1 : 0);
}

// Seconds given as a double, for values from 0 up to (not including) 2^64.
core::Duration from_seconds(double seconds) {
    double whole = std::floor(seconds);
    double nanos = std::round((seconds - whole) * 1e9);
    // Rounding can reach a full second, which must carry over to keep the nanoseconds below 1e9:
    // 1.9999999999 becomes 2 s and 0 ns, not 1 s and 1,000,000,000 ns.
    if (nanos >= 1e9) {
        whole += 1;
        nanos = 0;
    }
    return {static_cast<std::uint64_t>(whole), static_cast<std::uint32_t>(nanos)};
}

// These are the first values too large for `std::uint64_t` and `std::int64_t`. Both are powers of
// two and so exact as doubles, which is why the checks can compare against them directly.
constexpr double two_to_64 = 18446744073709551616.0;
constexpr double two_to_63 = 9223372036854775808.0;

// The time until the limit resets, in whole seconds.
std::optional<std::uint64_t> reset_seconds(const ApiError& error, core::Time now) {
    // The relative time wins over the absolute one, as it does not depend on the local clock. A
    // negative or too large value is passed over and `resets_at` is tried instead.
    if (error.resets_in_seconds && *error.resets_in_seconds >= 0 &&
        *error.resets_in_seconds < two_to_64)
        return ceiling(from_seconds(*error.resets_in_seconds));
    if (error.resets_at && *error.resets_at >= 0) {
        // The seconds are cast to a signed 64-bit value below, so the bound here is 2^63, not
        // 2^64.
        if (*error.resets_at >= two_to_63) return std::nullopt;  // no clock reaches it
        core::Duration at = from_seconds(*error.resets_at);
        return ceiling(provider_common::retry::delay::until(static_cast<std::int64_t>(at.secs),
                                                            at.nanos, now));
    }
    return std::nullopt;
}

// The service's explanation with the reset time and plan of a usage limit; none without a
// usable message or type.
std::optional<std::string> api_detail(const ApiError& error, core::Time now) {
    // With the message "Limit reached", a reset in 90,000 seconds and the plan "plus", the result
    // is "Limit reached (resets in 1d 1h, plan: plus)". A blank message gives way to the type.
    std::string base;
    if (error.message && !core::text::is_blank(*error.message))
        base = *error.message;
    else if (error.type)
        base = *error.type;
    else
        return std::nullopt;

    std::vector<std::string> parts;
    if (auto seconds = reset_seconds(error, now))
        parts.push_back("resets in " + reset_duration(*seconds));
    if (error.plan_type) parts.push_back("plan: " + *error.plan_type);
    if (parts.empty()) return base;
    return fmt::format("{} ({})", base, fmt::join(parts, ", "));
}

}  // namespace

std::optional<std::string> request_id(const net::http::Headers& headers) {
    return http::request_id(headers, "x-request-id");
}

Outcome<net::http::Response> checked_response(net::http::Response response) {
    std::uint16_t status = response.status();
    if (status >= 200 && status <= 299) return response;

    // The ID and the hints come from the headers, so they are taken before `error_text` consumes
    // the response.
    auto id = request_id(response.headers());
    auto now = std::chrono::system_clock::now();
    auto hints = provider_common::retry::http::hints(response.headers(), status, now);

    std::string detail;
    std::optional<nlohmann::json> body;
    auto text = http::error_text(std::move(response));
    if (!text) {
        detail = std::move(text).error();
    } else {
        // The text is parsed twice: as any JSON for the classification, and as the known error
        // shape for the detail. A body of another shape can thus still inform the classification.
        if (auto value = json::read_text(json::any, *text)) body = std::move(*value);
        std::optional<std::string> explained;
        if (auto api = json::read_text(api_error_response_form, *text))
            explained = api_detail(api->error, now);
        // Without a usable explanation the trimmed body itself is shown, cut to the limit so that
        // a long page does not fill the message.
        detail = explained ? std::move(*explained)
                           : std::string(provider_common::text::first_chars(core::text::trim(*text),
                                                                            http::detail_limit));
    }

    std::string message = http::status_message("OpenAI Codex API", status, detail, id);
    return std::unexpected(
        provider_common::retry::http::classify(Error::Api{status, message}, status, body, hints));
}

std::optional<core::Duration> rate_limit_delay(std::string_view message) {
    std::string lower(message);
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    constexpr std::string_view phrase = "try again in";
    auto found = lower.find(phrase);
    if (found == std::string::npos) return std::nullopt;

    std::string_view rest =
        core::text::trim_start(std::string_view(lower).substr(found + phrase.size()));
    std::size_t length = 0;
    while (length < rest.size() &&
           ((rest[length] >= '0' && rest[length] <= '9') || rest[length] == '.'))
        ++length;
    std::string_view number = rest.substr(0, length);
    std::size_t points = std::count(number.begin(), number.end(), '.');
    // Equal counts mean there is no digit: either nothing was read or just a single point.
    if (points > 1 || number.size() == points) return std::nullopt;
    double value = 0;
    auto parsed = std::from_chars(number.data(), number.data() + number.size(), value);
    if (parsed.ec != std::errc() || parsed.ptr != number.data() + number.size())
        return std::nullopt;

    rest = core::text::trim_start(rest.substr(length));
    // Matching the start of the unit accepts "s", "sec" and "seconds" alike. "5m" or "5 minutes"
    // matches neither prefix and gives no delay.
    if (rest.starts_with("ms"))
        value /= 1000;
    else if (!rest.starts_with("s"))
        return std::nullopt;
    if (!std::isfinite(value) || value >= two_to_64) return std::nullopt;
    return from_seconds(value);
}

// Writes at most two units, cutting off the rest without rounding: 3,661 seconds become "1h 1m".
std::string reset_duration(std::uint64_t seconds) {
    std::vector<std::pair<std::uint64_t, char>> units;
    if (seconds >= 86'400) units.emplace_back(seconds / 86'400, 'd');
    if (seconds >= 3'600) units.emplace_back(seconds / 3'600 % 24, 'h');
    if (seconds >= 60) units.emplace_back(seconds / 60 % 60, 'm');
    if (seconds != 0) units.emplace_back(seconds % 60, 's');
    // The cut comes before zeros are dropped, so the two units kept are adjacent ones: 86,700
    // seconds are 1d 0h 5m 0s, cut to 1d 0h and written as "1d".
    if (units.size() > 2) units.resize(2);
    std::vector<std::string> kept;
    for (auto [value, unit] : units)
        if (value != 0) kept.push_back(fmt::format("{}{}", value, unit));
    // Zero seconds add no unit at all, so this gives them a text.
    if (kept.empty()) return "0s";
    return fmt::format("{}", fmt::join(kept, " "));
}

}  // namespace openai
