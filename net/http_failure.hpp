#pragma once

#include <memory>
#include <string>

namespace net::http {

// What one error in the chain of a failed transfer is; the retry classification goes by it.
enum class FailureKind {
    Tls,  // the TLS layer: handshake, certificate, alert

    // The HTTP client itself.
    Build,     // the request could not be built
    Redirect,  // a redirect failed
    Timeout,   // a time-out of the client
    Connect,   // no connection could be made (name resolution included)

    // The HTTP protocol layer.
    Malformed,      // a message from the peer could not be parsed
    Misuse,         // the connection was used wrongly
    Incomplete,     // the connection closed before the message was complete
    Cancelled,      // the transfer was interrupted
    ChannelClosed,  // the connection's channel closed
    Protocol,       // any other failure of the protocol layer (body decoding, HTTP/2, I/O)

    // Operating-system input/output errors, by kind.
    PermissionDenied,
    InvalidInput,
    InvalidData,
    ConnectionRefused,
    ConnectionReset,
    HostUnreachable,
    NetworkUnreachable,
    ConnectionAborted,
    NotConnected,
    AddressNotAvailable,
    NetworkDown,
    BrokenPipe,
    TimedOut,
    UnexpectedEof,
    TooManyOpenFiles,  // the process's (or the system's) table of open files is full
    Io,                // any other input/output error

    Other,
};

// A failure of the HTTP client: its message and, in turn, the errors that caused it.
struct Failure {
    FailureKind kind = FailureKind::Other;
    std::string message;
    std::shared_ptr<const Failure> cause;

    // The message, then ": " and the message of each cause in turn.
    std::string chain() const {
        std::string text = message;
        for (const Failure* next = cause.get(); next != nullptr; next = next->cause.get())
            text += ": " + next->message;
        return text;
    }
};

}  // namespace net::http
