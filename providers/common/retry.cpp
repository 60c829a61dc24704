/*
 * Decides from an HTTP answer, a broken transfer or a failed event stream whether an error is
 * marked as retryable, and with which wait. For an HTTP answer, `hints` first condenses the
 * headers, then `http::classify` weighs them against the status and the JSON body. Transfer
 * failures are judged by walking their chain of causes, and a stream's read failure takes the same
 * path. All marking goes through `retryable`. No state is kept between calls; the current time
 * comes in as an argument.
 */
#include "providers/common/retry.hpp"

#include "providers/common/retry_codes.hpp"
#include "providers/common/text.hpp"

namespace provider_common::retry {

namespace {

using net::http::Failure;
using net::http::FailureKind;
using net::http::Headers;

// A header value read the way every hint is read.
std::optional<std::string> readable(std::string_view value) {
    for (char c : value) {
        auto byte = static_cast<unsigned char>(c);
        if (byte != '\t' && (byte < 0x20 || byte > 0x7E)) return std::nullopt;
    }
    // A value of blanks alone ends up as an empty string, not as none.
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
        value.remove_prefix(1);
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
        value.remove_suffix(1);
    return std::string(value);
}

bool starts_with_ignoring_case(std::string_view text, std::string_view prefix) {
    return text.size() >= prefix.size() && text::iequals(text.substr(0, prefix.size()), prefix);
}

bool ends_with_ignoring_case(std::string_view text, std::string_view suffix) {
    // The size test must come first: for a shorter text the subtraction would wrap around and
    // substr would throw.
    return text.size() >= suffix.size() &&
           text::iequals(text.substr(text.size() - suffix.size()), suffix);
}

// A Unix time in milliseconds: an optional "+", then digits, within 64 bits.
std::optional<std::uint64_t> unix_millis(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        auto digit = static_cast<std::uint64_t>(c - '0');
        // Tested before the multiplication, because afterwards a wrapped value could no longer be
        // told from a real one.
        if (value > (UINT64_MAX - digit) / 10) return std::nullopt;
        value = value * 10 + digit;
    }
    return value;
}

// "retry-after-ms" is first parsed as if it counted seconds, then divided here: 1500 becomes 1500
// s and then 1.5 s. The total in nanoseconds can exceed 64 bits, hence the 128-bit type.
core::Duration thousandth(core::Duration d) {
    unsigned __int128 nanos = static_cast<unsigned __int128>(d.secs) * 1'000'000'000 + d.nanos;
    nanos /= 1000;
    return {static_cast<std::uint64_t>(nanos / 1'000'000'000),
            static_cast<std::uint32_t>(nanos % 1'000'000'000)};
}

// Takes the latest of all the reset hints, which come in three forms: Go-style durations, RFC 3339
// instants and a Unix time in milliseconds. A hint that does not parse is none and leaves the wait
// as it was.
Wait rate_limit_reset(const Headers& headers, core::Time now) {
    Wait wait;
    for (const char* name : {"x-ratelimit-reset-requests", "x-ratelimit-reset-tokens"})
        if (auto value = http::header(headers, name))
            wait = delay::larger(wait, delay::go_duration(*value));
    // Matching by prefix and suffix covers every limit of this family, for example
    // "anthropic-ratelimit-tokens-reset", without a list of names.
    for (const auto& [name, raw] : headers.fields()) {
        if (!starts_with_ignoring_case(name, "anthropic-ratelimit-") ||
            !ends_with_ignoring_case(name, "-reset"))
            continue;
        if (auto value = readable(raw)) wait = delay::larger(wait, delay::rfc3339(*value, now));
    }
    if (auto value = http::header(headers, "x-ratelimit-reset")) {
        if (auto millis = unix_millis(*value)) {
            // 1500 ms splits into 1 second and 500,000,000 nanoseconds.
            auto seconds = static_cast<std::int64_t>(*millis / 1000);
            auto nanos = static_cast<std::uint32_t>(*millis % 1000 * 1'000'000);
            wait = delay::larger(wait, delay::until(seconds, nanos, now));
        }
    }
    return wait;
}

// One of these kinds anywhere in the chain leaves the error unmarked, even when another cause in
// it is worth retrying.
bool stops_the_walk(FailureKind kind) {
    switch (kind) {
        case FailureKind::Tls:
        case FailureKind::Build:
        case FailureKind::Redirect:
        case FailureKind::Malformed:
        case FailureKind::Misuse:
        case FailureKind::PermissionDenied:
        case FailureKind::InvalidInput:
        case FailureKind::InvalidData:
            return true;
        default:
            return false;
    }
}

// Kinds in neither list decide nothing; the walk goes on to their cause.
bool worth_retrying(FailureKind kind) {
    switch (kind) {
        case FailureKind::Timeout:
        case FailureKind::Connect:
        case FailureKind::Incomplete:
        case FailureKind::Cancelled:
        case FailureKind::ChannelClosed:
        case FailureKind::ConnectionRefused:
        case FailureKind::ConnectionReset:
        case FailureKind::HostUnreachable:
        case FailureKind::NetworkUnreachable:
        case FailureKind::ConnectionAborted:
        case FailureKind::NotConnected:
        case FailureKind::AddressNotAvailable:
        case FailureKind::NetworkDown:
        case FailureKind::BrokenPipe:
        case FailureKind::TimedOut:
        case FailureKind::UnexpectedEof:
            return true;
        default:
            return false;
    }
}

}  // namespace

ModelProviderError retryable(ModelProviderError error, Wait wait) {
    // The pointer leads into `error` itself, so the wait is changed in place and the `timed_out`
    // flag survives. Waits of 2 and 5 seconds leave one wrapper with 5.
    if (auto* already = std::get_if<ModelProviderError::Retryable>(&error.kind)) {
        already->after = delay::larger(already->after, wait);
        return error;
    }
    return ModelProviderError::Retryable{core::Box<ModelProviderError>(std::move(error)), wait};
}

namespace http {

std::optional<std::string> header(const Headers& headers, std::string_view name) {
    auto value = headers.find(name);
    if (!value) return std::nullopt;
    return readable(*value);
}

Wait retry_after(const Headers& headers, core::Time now) {
    // A value that does not parse falls through to "retry-after" instead of ending the search.
    if (auto millis = header(headers, "retry-after-ms"))
        if (auto wait = delay::seconds(*millis)) return thousandth(*wait);
    auto value = header(headers, "retry-after");
    if (!value) return std::nullopt;
    if (auto wait = delay::seconds(*value)) return wait;
    // A date already past gives a wait of zero, which is still a hint, so `hints` then ignores the
    // rate limit headers.
    if (auto date = delay::http_date(*value, now)) return delay::until(*date, 0, now);
    return std::nullopt;
}

Hints hints(const Headers& headers, std::uint16_t status, core::Time now) {
    Hints result;
    result.delay = retry_after(headers, now);
    if (!result.delay && status == 429) result.delay = rate_limit_reset(headers, now);
    if (auto verdict = header(headers, "x-should-retry")) {
        // The match is exact: "True" leaves the verdict unset, and the status decides.
        if (*verdict == "true") result.should_retry = Verdict::Yes;
        if (*verdict == "false") result.should_retry = Verdict::No;
    }
    return result;
}

ModelProviderError classify(ModelProviderError error, std::uint16_t status,
                            const std::optional<nlohmann::json>& body, const Hints& hints) {
    Wait wait = delay::larger(body ? delay::body(*body) : std::nullopt, hints.delay);
    switch (hints.should_retry) {
        case Verdict::Yes:
            return retryable(std::move(error), wait);
        // The error goes back as it came, and the computed wait is dropped.
        case Verdict::No:
            return error;
        case Verdict::Unset:
            break;
    }
    // A 429 whose body says "insufficient_quota" is not marked, while a 429 with no body or an
    // unknown code is. A transient code in the body does not make a status such as 400 retryable.
    if (codes::transient_status(status) &&
        (!body || codes::classify(*body) != codes::CodeClass::Permanent))
        return retryable(std::move(error), wait);
    return error;
}

}  // namespace http

namespace transport {

ModelProviderError classify(ModelProviderError error, const Failure& cause) {
    bool retry = false;
    bool timed_out = false;
    // The flags are only collected here; nothing is marked before the end of the chain, since a
    // deeper cause may still rule a retry out.
    for (const Failure* failure = &cause; failure != nullptr; failure = failure->cause.get()) {
        if (stops_the_walk(failure->kind)) return error;
        retry = retry || worth_retrying(failure->kind);
        timed_out = timed_out || failure->kind == FailureKind::Timeout;
    }
    if (!retry) return error;
    auto marked = retryable(std::move(error), std::nullopt);
    // `retryable` always returns this kind, so the get cannot throw. The "or" keeps a flag set by
    // an earlier marking.
    std::get<ModelProviderError::Retryable>(marked.kind).timed_out |= timed_out;
    return marked;
}

ModelProviderError error(const Failure& failure) {
    return classify(ModelProviderError::Transport{failure.chain()}, failure);
}

}  // namespace transport

namespace stream {

ModelProviderError eventsource(ModelProviderError error,
                               const provider_common::http::sse::ParseFailure& failure) {
    using Kind = provider_common::http::sse::ParseFailure::Kind;
    switch (failure.kind) {
        case Kind::InvalidUtf8:
            return retryable(std::move(error), std::nullopt);
        case Kind::InvalidLine:
            return error;
        case Kind::Read:
            // Without the underlying failure there is no chain to judge, so the error stays
            // unmarked.
            return failure.read ? transport::classify(std::move(error), *failure.read) : error;
    }
    return error;
}

ModelProviderError classify(ModelProviderError error, const nlohmann::json& body) {
    // There is no status to fall back on here, so a body without a known code is not marked.
    if (codes::classify(body) == codes::CodeClass::Transient)
        return retryable(std::move(error), delay::body(body));
    return error;
}

}  // namespace stream

}  // namespace provider_common::retry
