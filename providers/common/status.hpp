#pragma once

#include <cstdint>
#include <string>

namespace provider_common::http {

// The status as its number and standard reason phrase ("429 Too Many Requests"), or with
// "<unknown status code>" for a code that has none (529).
std::string status_text(std::uint16_t status);

}  // namespace provider_common::http
