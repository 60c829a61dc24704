/*
 * Turns the client's errors into text in two forms. For users, display writes a short sentence;
 * for reports, diagnostic writes the variant's name with its fields. Both visit `kind` with a
 * local visitor that has one overload per alternative, so a new alternative does not compile until
 * both handle it.
 */
#include "extensions/mcp/error.hpp"

#include <cstddef>

#include <fmt/format.h>

#include "core/text.hpp"

namespace mcp::error {

namespace {

// Bodies are cut to this many Unicode scalar values in a message.
constexpr std::size_t body_excerpt = 500;

// The byte length of the first `count` scalar values of UTF-8 text (all of it when shorter).
std::size_t scalar_prefix(std::string_view text, std::size_t count) {
    std::size_t seen = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Bytes of the form 10xxxxxx continue a scalar value, so only lead bytes are counted and a
        // cut never splits a character. For "aéb" with a count of 2, the values start at bytes 0,
        // 1 and 3, and the result is 3.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;  // continuation
        // Tested before counting, so the index is that of the first value past the limit; text of
        // exactly `count` values comes back whole.
        if (seen == count) return i;
        ++seen;
    }
    return text.size();
}

std::string status_text(const Error::Status& status) {
    // Trimmed first, so a body of blanks alone counts as empty and blanks at the start use up none
    // of the excerpt.
    std::string_view body = core::text::trim(status.body);
    if (body.empty()) return fmt::format("server responded with HTTP {}", status.status);
    std::size_t cut = scalar_prefix(body, body_excerpt);
    // The ellipsis appears only when something was cut: 500 scalar values print as they are, 501
    // print as the first 500 and the ellipsis.
    return fmt::format("server responded with HTTP {}: {}{}", status.status, body.substr(0, cut),
                       cut < body.size() ? "\u2026" : "");
}

std::string duration_text(core::Duration duration) {
    if (duration.nanos == 0) return fmt::format("{}s", duration.secs);
    // Padding to nine digits keeps the zeros after the point: 1 s and 50000000 ns gives
    // "050000000", then "05", and so "1.05s".
    std::string fraction = fmt::format("{:09}", duration.nanos);
    fraction.erase(fraction.find_last_not_of('0') + 1);
    return fmt::format("{}.{}s", duration.secs, fraction);
}

}  // namespace

std::string os_text(std::error_code code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

std::string RpcError::diagnostic() const {
    // Data that is present but JSON null prints as Some(null), apart from None for no data.
    return fmt::format("RpcError {{ code: {}, message: {:?}, data: {} }}", code, message,
                       data ? fmt::format("Some({})", data->dump()) : "None");
}

std::string Error::display() const {
    struct Visitor {
        std::string operator()(const Config& e) const { return e.message; }
        std::string operator()(const Io& e) const {
            return e.message.empty() ? os_text(e.code) : e.message;
        }
        std::string operator()(const Http& e) const {
            return "HTTP request failed: " + e.failure.render();
        }
        std::string operator()(const Status& e) const { return status_text(e); }
        std::string operator()(const Timeout& e) const {
            return fmt::format("`{}` timed out after {} ms", e.method, e.timeout.millis());
        }
        std::string operator()(const Interrupted& e) const {
            return fmt::format("`{}` was interrupted", e.method);
        }
        std::string operator()(const Closed& e) const { return e.message; }
        std::string operator()(const SessionExpired&) const { return "server session expired"; }
        std::string operator()(const Rpc& e) const {
            return fmt::format("{} (code {})", e.error.message, e.error.code);
        }
        std::string operator()(const Protocol& e) const { return e.message; }
    };
    return std::visit(Visitor{}, kind);
}

std::string Error::diagnostic() const {
    struct Visitor {
        std::string operator()(const Config& e) const {
            return fmt::format("Config({:?})", e.message);
        }
        std::string operator()(const Io& e) const {
            // The code is printed here even when a message replaces the system's text, which
            // display does not do.
            if (!e.message.empty())
                return fmt::format("Io(Custom {{ code: {}, error: {:?} }})", e.code.value(),
                                   e.message);
            return fmt::format("Io(Os {{ code: {}, message: {:?} }})", e.code.value(),
                               e.code.message());
        }
        std::string operator()(const Http& e) const {
            return fmt::format("Http({:?})", e.failure.render());
        }
        std::string operator()(const Status& e) const {
            // The body is whole here, neither trimmed nor cut as in display.
            return fmt::format("Status {{ status: {}, body: {:?} }}", e.status, e.body);
        }
        std::string operator()(const Timeout& e) const {
            return fmt::format("Timeout {{ method: {:?}, timeout: {} }}", e.method,
                               duration_text(e.timeout));
        }
        std::string operator()(const Interrupted& e) const {
            return fmt::format("Interrupted {{ method: {:?} }}", e.method);
        }
        std::string operator()(const Closed& e) const {
            return fmt::format("Closed({:?})", e.message);
        }
        std::string operator()(const SessionExpired&) const { return "SessionExpired"; }
        std::string operator()(const Rpc& e) const {
            return fmt::format("Rpc({})", e.error.diagnostic());
        }
        std::string operator()(const Protocol& e) const {
            return fmt::format("Protocol({:?})", e.message);
        }
    };
    return std::visit(Visitor{}, kind);
}

}  // namespace mcp::error
