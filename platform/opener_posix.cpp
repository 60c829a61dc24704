#include "platform/opener.hpp"

#include <cctype>
#include <string>

#include "platform/process.hpp"

namespace platform::opener {

namespace {

bool starts_with_scheme(std::string_view url, std::string_view scheme) {
    if (url.size() < scheme.size()) return false;
    for (std::size_t i = 0; i < scheme.size(); ++i)
        if (std::tolower(static_cast<unsigned char>(url[i])) != scheme[i]) return false;
    return true;
}

}  // namespace

std::expected<void, std::error_code> open(std::string_view url) {
    if (!starts_with_scheme(url, "http://") && !starts_with_scheme(url, "https://"))
        return std::unexpected(std::make_error_code(std::errc::invalid_argument));
    process::Command command;
    command.program = std::string(program);
    command.arguments = {std::string(url)};
    command.input = process::Stdio::Null;
    command.output = process::Stdio::Null;
    command.error = process::Stdio::Null;
    // The browser is the user's: it must not end with this process.
    return process::start_apart(command);
}

}  // namespace platform::opener
