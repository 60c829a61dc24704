/*
 * Searches a JSON error body for status numbers, code words and exhausted quotas and reduces them
 * to one verdict. `classify` starts a recursive walk that hands single values to `code` and
 * combines the results with std::max. The order of the enumerators therefore matters: one
 * permanent finding outweighs any number of transient ones. The walk descends only through arrays
 * and a few named keys, down to a fixed depth.
 */
#include "providers/common/retry_codes.hpp"

#include <algorithm>
#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "providers/common/json_depth.hpp"

namespace provider_common::retry::codes {

namespace {

// Applied to the status of an answer and to numbers inside bodies alike. The declared size must
// match the list: a surplus slot would hold 0 and make status 0 transient.
constexpr std::array<std::uint16_t, 14> transient_statuses{408, 409, 425, 429, 500, 502, 503,
                                                           504, 520, 521, 522, 523, 524, 529};

// Entries must have the form that `normalised` produces, lower case with underscores, or they can
// never match. A surplus slot would be an empty word and match an empty code.
constexpr std::array<std::string_view, 31> transient_words{
    "timeout",
    "internal",
    "slow_down",
    "api_error",
    "overloaded",
    "unavailable",
    "rate_limited",
    "server_error",
    "internal_error",
    "request_timeout",
    "overloaded_error",
    "rate_limit_error",
    "server_overloaded",
    "too_many_requests",
    "deadline_exceeded",
    "rate_limit_reached",
    "resource_exhausted",
    "rate_limit_exceeded",
    "service_unavailable",
    "server_is_overloaded",
    "internal_server_error",
    "engine_overloaded_error",
    "temporarily_unavailable",
    "rate_limit_reached_error",
    "service_unavailable_error",
    "resource_has_been_exhausted",
    "insufficient_system_resource",
    "some_resource_has_been_exhausted",
    "service_is_currently_unavailable",
    "the_service_is_currently_unavailable",
    "deadline_expired_before_operation_could_complete",
};

// A word from this table keeps even a 429 from being retried. `code` searches the transient words
// first, so a word in both tables would count as transient.
constexpr std::array<std::string_view, 18> permanent_words{
    "billing_error",
    "quota_exceeded",
    "billing_disabled",
    "payment_required",
    "credits_exhausted",
    "insufficient_quota",
    "billing_not_active",
    "usage_limit_reached",
    "account_deactivated",
    "insufficient_balance",
    "insufficient_credits",
    "spend_limit_exceeded",
    "exceeded_current_quota",
    "credit_balance_too_low",
    "monthly_limit_exceeded",
    "account_inactive_error",
    "billing_hard_limit_reached",
    "exceeded_current_quota_error",
};

template <std::size_t N>
bool contains(const std::array<std::string_view, N>& words, std::string_view word) {
    return std::find(words.begin(), words.end(), word) != words.end();
}

CodeClass status_class(std::uint64_t status) {
    // 402 is Payment Required, which sending the request again does not change.
    if (status == 402) return CodeClass::Permanent;
    return transient_status(status) ? CodeClass::Transient : CodeClass::Unclassified;
}

// An optional "+" and digits, at most 65535.
std::optional<std::uint16_t> parse_u16(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    if (text.empty()) return std::nullopt;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
        // Tested after each digit, so the value never passes 655,359 and cannot overflow, however
        // long the text is.
        if (value > 65'535) return std::nullopt;
    }
    return static_cast<std::uint16_t>(value);
}

// Lets messages match as well as codes: "Service is currently unavailable" becomes
// "service_is_currently_unavailable". Only ASCII letters change, whatever the locale.
std::string normalised(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c == ' ' || c == '-') c = '_';
    }
    return out;
}

// Finds quotas that a short wait does not refill: an id that contains "perday" in any case, such
// as "RequestsPerDay", or a limit of zero.
bool daily_or_zero_quota(const nlohmann::json& violation) {
    if (!violation.is_object()) return false;
    if (auto id = violation.find("quotaId"); id != violation.end() && id->is_string()) {
        std::string lowered = id->get<std::string>();
        for (char& c : lowered)
            if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (lowered.find("perday") != std::string::npos) return true;
    }
    if (auto value = violation.find("quotaValue"); value != violation.end()) {
        // Only the exact text "0" or an integer zero counts; "0.0" and a floating-point zero do
        // not.
        if (value->is_string() && value->get_ref<const std::string&>() == "0") return true;
        if (value->is_number_integer() && value->get<std::int64_t>() == 0) return true;
    }
    return false;
}

CodeClass classify_at(const nlohmann::json& body, int depth) {
    // The depth is passed by value, so it counts the levels of one path and not the siblings. What
    // lies deeper adds no verdict, which bounds the recursion for a deeply nested body.
    if (++depth > json_depth_limit) return CodeClass::Unclassified;
    CodeClass result = CodeClass::Unclassified;
    if (body.is_array()) {
        for (const auto& element : body)
            result = std::max(result, classify_at(element, depth));
    } else if (body.is_object()) {
        // These values go to `code`, which finds nothing in objects or arrays, so nothing below
        // them is searched.
        for (const char* key : {"code", "type", "status", "reason"})
            if (auto it = body.find(key); it != body.end()) result = std::max(result, code(*it));
        for (const char* key : {"error", "response", "details"})
            if (auto it = body.find(key); it != body.end())
                result = std::max(result, classify_at(*it, depth));
        // Plain assignment is enough, as no verdict is greater than this one.
        if (auto violations = body.find("violations");
            violations != body.end() && violations->is_array() &&
            std::any_of(violations->begin(), violations->end(), daily_or_zero_quota))
            result = CodeClass::Permanent;
    }
    return result;
}

}  // namespace

bool transient_status(std::uint64_t status) {
    // Compared in full width: 65,965 is not cut to 16 bits and taken for 429.
    return std::find(transient_statuses.begin(), transient_statuses.end(), status) !=
           transient_statuses.end();
}

CodeClass code(const nlohmann::json& value) {
    if (value.is_number_integer()) {  // unsigned or signed, not floating point
        if (!value.is_number_unsigned() && value.get<std::int64_t>() < 0)
            return CodeClass::Unclassified;
        auto number = value.get<std::uint64_t>();
        // The same bound as for text, so 429 and "429" get the same verdict.
        return number <= 65'535 ? status_class(number) : CodeClass::Unclassified;
    }
    if (value.is_string()) {
        const auto& text = value.get_ref<const std::string&>();
        // Numeric text is settled by the status alone and never reaches the word tables.
        if (auto number = parse_u16(text)) return status_class(*number);
        std::string word = normalised(text);
        if (contains(transient_words, word)) return CodeClass::Transient;
        if (contains(permanent_words, word)) return CodeClass::Permanent;
    }
    return CodeClass::Unclassified;
}

CodeClass classify(const nlohmann::json& body) {
    return classify_at(body, 0);
}

}  // namespace provider_common::retry::codes
