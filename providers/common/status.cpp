#include "providers/common/status.hpp"

#include <string_view>

#include <fmt/format.h>

#include "net/http_status.hpp"

namespace provider_common::http {

std::string status_text(std::uint16_t status) {
    return fmt::format("{} {}", status,
                       net::http::reason_phrase(status).value_or("<unknown status code>"));
}

std::string status_message(std::string_view service, std::uint16_t status, std::string_view detail,
                           const std::optional<std::string>& request_id) {
    // The one refusal the user can mend: a conversation the service finds too large.
    std::string_view hint = status == 413 ? too_large_hint : std::string_view();
    return fmt::format("{} returned {}{}{}{}", service, status_text(status),
                       detail.empty() ? std::string() : fmt::format(": {}", detail),
                       request_id ? fmt::format(" (request ID: {})", *request_id) : std::string(),
                       hint);
}

}  // namespace provider_common::http
