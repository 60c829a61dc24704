#include "providers/common/connect_failure.hpp"

namespace provider_common::http {

namespace {

// A time-out that libcurl reports while connecting ("Failed to connect to 127.0.0.1 port 80
// after 2001 ms: Timeout was reached"), as distinct from the client's own limits on the wait for
// the headers and on silences, which it words itself.
bool connect_timeout(const Failure& failure) {
    return failure.kind == FailureKind::Timeout &&
           (failure.message.starts_with("Failed to connect to") ||
            failure.message.starts_with("Connection timed out"));
}

}  // namespace

bool not_connected(const Failure& failure) {
    for (const Failure* f = &failure; f != nullptr; f = f->cause.get()) {
        switch (f->kind) {
            case FailureKind::Connect:
            case FailureKind::ConnectionRefused:
            case FailureKind::HostUnreachable:
            case FailureKind::NetworkUnreachable:
            case FailureKind::AddressNotAvailable:
            case FailureKind::NetworkDown:
                return true;
            default:
                if (connect_timeout(*f)) return true;
        }
    }
    return false;
}

}  // namespace provider_common::http
