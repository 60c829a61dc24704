/*
 * Two parallel switches turn an error's kind into a fixed word and a number; a new kind needs a
 * case in both, or looking it up aborts the process.
 */
#include "core/transport.hpp"

namespace core::transport {

// The result is a string literal: valid for the whole run, never freed by the caller.
const char* TransportError::code(Kind kind) {
    switch (kind) {
        case Kind::NotFound:
            return "not_found";
        case Kind::Invalid:
            return "invalid";
        case Kind::Conflict:
            return "conflict";
        case Kind::Internal:
            return "internal";
        case Kind::Unreachable:
            return "unreachable";
        case Kind::Unavailable:
            return "unavailable";
    }
    // Reached only by a value outside the enumerators, such as a cast integer.
    std::abort();
}

int TransportError::status(Kind kind) {
    switch (kind) {
        case Kind::NotFound:
            return 404;
        case Kind::Invalid:
            return 400;
        case Kind::Conflict:
            return 409;
        case Kind::Internal:
            return 500;
        case Kind::Unreachable:
            return 502;
        // Apart from Internal's 500, because a client may retry this one shortly.
        case Kind::Unavailable:
            return 503;
    }
    std::abort();
}

}  // namespace core::transport
