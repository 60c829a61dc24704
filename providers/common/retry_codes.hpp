#pragma once

#include <cstdint>

#include <nlohmann/json.hpp>

// The verdict of the codes in a JSON error body on whether retrying can help.
namespace provider_common::retry::codes {

// Ordered: several verdicts combine into the greatest.
enum class CodeClass { Unclassified, Transient, Permanent };

// The statuses that signal a passing condition: 408, 409, 425, 429, 500, 502 to 504, 520 to 524
// and 529.
bool transient_status(std::uint64_t status);

// One code value: an HTTP-like number (also as text), or a code word such as "overloaded".
CodeClass code(const nlohmann::json& value);

// A whole error body: its "code", "type", "status" and "reason", the nested "error",
// "response" and "details", and daily or zero quotas among its "violations".
CodeClass classify(const nlohmann::json& body);

}  // namespace provider_common::retry::codes
