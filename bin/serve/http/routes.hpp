#pragma once

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "bin/serve/http/context.hpp"
#include "bin/serve/http/reply.hpp"
#include "bin/serve/http/request.hpp"
#include "core/timed_iterator.hpp"
#include "core/transport.hpp"

// The HTTP API of `serve`: the guard, the cross-origin rules, the preflight and the seven routes.
namespace korvel::serve::http::routes {

// Reads the request's whole body, or says why it cannot.
using Body = std::function<std::expected<std::string, reply::BodyError>()>;

// What answers a request: a reply, or the event stream of a watch (with `extra` headers).
struct Answer {
    reply::Reply reply;
    reply::Headers extra;  // the cross-origin headers
    std::unique_ptr<core::TimedIterator<core::transport::watch::Update>> stream;
};

// Answers the request; only the routes that take a document call `body`. It may wait on the
// transport.
Answer handle(const Context& context, const request::Request& request, const Body& body);

// Whether `handle` would call `body`: the request passes the guard and reaches a route that
// reads a document. It does not wait.
bool reads_body(const Context& context, const request::Request& request);

// Whether `handle` may wait on the outside world: the request passes the guard and reaches a
// route that creates, changes, removes or prompts a session (which may start its worker). It
// does not wait.
bool waits(const Context& context, const request::Request& request);

// The `Last-Event-ID` header: none, the index it names, or why it names none.
std::optional<std::expected<std::uint64_t, std::string>> last_event(
    const request::Request& request);

}  // namespace korvel::serve::http::routes
