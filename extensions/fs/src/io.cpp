/*
 * Builds errors from operating-system codes, sorting each code into a kind and formatting its
 * message.
 */
#include "extensions/fs/src/io.hpp"

#include <cerrno>

#include <fmt/format.h>

namespace fs::io {

namespace {

Kind kind_of(std::error_code code) {
    // The cases below are errno numbers; in a foreign category the same number can mean something
    // else.
    if (code.category() != std::generic_category() && code.category() != std::system_category()) {
        return Kind::Other;
    }
    switch (code.value()) {
        case ENOENT:
            return Kind::NotFound;
        case EACCES:
        case EPERM:
            return Kind::PermissionDenied;
        case EINVAL:
            return Kind::InvalidInput;
        default:
            return Kind::Other;
    }
}

}  // namespace

Error Error::os(std::error_code code) {
    return Error(kind_of(code), fmt::format("{} (os error {})", code.message(), code.value()),
                 code);
}

}  // namespace fs::io
