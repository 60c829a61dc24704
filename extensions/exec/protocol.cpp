/*
 * Turns requests and messages into JSON text and back. One table of fields per type serves both
 * directions, so renaming a field there changes what is written and what is accepted together.
 * Text that does not fit its table comes back as a failure carrying the reader's rendered reason,
 * never as a partly filled value.
 */
#include "extensions/exec/protocol.hpp"

#include "core/json/read.hpp"

namespace exec::sandbox::protocol {

namespace json = core::json;

namespace {

constexpr auto request_form =
    json::record<Request>("struct Request", json::required("code", &Request::code, json::text),
                          json::required("input", &Request::input, json::text),
                          json::required("memoryLimit", &Request::memory_limit, json::u64),
                          json::required("stackSize", &Request::stack_size, json::u64),
                          json::required("outputCap", &Request::output_cap, json::u64),
                          json::required("timeoutSecs", &Request::timeout_secs, json::u64),
                          json::required("timeoutNanos", &Request::timeout_nanos, json::u32));

// A finished message may leave out any of its fields: one with just `value` and `timedOut` reads
// as having no error and untruncated output.
constexpr auto message_form = json::family<Message>(
    "internally tagged enum Message", "",
    json::alternative(
        "output",
        json::record<Output>("struct Output", json::required("text", &Output::text, json::text))),
    json::alternative(
        "finished", json::record<Finished>(
                        "struct Finished", json::optional("error", &Finished::error, json::text),
                        json::optional("value", &Finished::value, json::text),
                        json::defaulted("outputTruncated", &Finished::output_truncated, json::flag),
                        json::defaulted("timedOut", &Finished::timed_out, json::flag))),
    json::alternative(
        "failed", json::record<Failed>("struct Failed",
                                       json::required("message", &Failed::message, json::text))),
    json::alternative(
        "notice", json::record<Notice>("struct Notice",
                                       json::required("message", &Notice::message, json::text))));

// `T` cannot be deduced from the arguments, so each caller names the type that its form produces.
template <class T>
core::Result<T> read(const auto& form, std::string_view text) {
    auto value = json::read_text(form, text);
    if (!value) return core::fail(value.error().render());
    return std::move(*value);
}

}  // namespace

std::string write(const Request& request) {
    // the writer fails only on nesting, and a request does not nest
    return json::write_text(request_form, request).value();
}

core::Result<Request> read_request(std::string_view text) {
    return read<Request>(request_form, text);
}

std::string line(const Message& message) {
    // JSON escapes a newline inside a string, so console text that holds one does not break the
    // line; the raw "\n" added here marks the end of the message.
    return json::write_text(message_form, message).value() + "\n";
}

core::Result<Message> read_message(std::string_view line) {
    return read<Message>(message_form, line);
}

}  // namespace exec::sandbox::protocol
