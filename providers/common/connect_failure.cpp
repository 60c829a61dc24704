#include "providers/common/connect_failure.hpp"

namespace provider_common::http {

namespace {

// A time-out that libcurl reports while connecting ("Failed to connect to 127.0.0.1 port 80
// after 2001 ms: Timeout was reached"), as distinct from the client's own limits on the wait for
// the headers and on silences, which it words itself.
bool connect_timeout(const net::http::Failure& failure) {
    return failure.kind == net::http::FailureKind::Timeout &&
           (failure.message.starts_with("Failed to connect to") ||
            failure.message.starts_with("Connection timed out"));
}

}  // namespace

bool not_connected(const net::http::Failure& failure) {
    for (const net::http::Failure* f = &failure; f != nullptr; f = f->cause.get()) {
        switch (f->kind) {
            case net::http::FailureKind::Connect:
            case net::http::FailureKind::ConnectionRefused:
            case net::http::FailureKind::HostUnreachable:
            case net::http::FailureKind::NetworkUnreachable:
            case net::http::FailureKind::AddressNotAvailable:
            case net::http::FailureKind::NetworkDown:
                return true;
            default:
                if (connect_timeout(*f)) return true;
        }
    }
    return false;
}

}  // namespace provider_common::http
