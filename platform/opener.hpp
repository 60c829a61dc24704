#pragma once

#include <expected>
#include <string_view>
#include <system_error>

namespace platform::opener {

// The program that opens URLs in the desktop's browser.
inline constexpr std::string_view program = "xdg-open";

// Opens an http or https URL in the default browser: the program gets the URL as its one
// argument and the null device for its streams, and it runs apart from this process (see
// `process::start_apart`), so that the browser it starts outlives this process. Other schemes
// fail with std::errc::invalid_argument, so that a URL from outside cannot start a handler of
// another kind; failing to start the program gives its error.
std::expected<void, std::error_code> open(std::string_view url);

}  // namespace platform::opener
