/*
 * Sends JSON-RPC messages to an MCP server as HTTP POSTs and finds the answer to a request in a
 * JSON body or an event stream. `request` draws an id, sends through `post` and passes a success
 * to `answer`, which leaves event streams to `stream_answer`; an interrupted or timed-out request
 * goes on to `cancel`. The session id is shared under `session_mutex_`: `post` takes it from
 * responses, sends it along and drops it when it has expired, and the destructor ends the session
 * with a DELETE. Locks are released before anything is sent.
 */
#include "extensions/mcp/transport/http/http.hpp"

#include <algorithm>
#include <array>
#include <chrono>
#include <system_error>
#include <utility>

#include <fmt/format.h>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/mcp/sync/lock.hpp"
#include "extensions/mcp/transport/sse/events.hpp"
#include "net/url.hpp"

namespace mcp::transport::http {

namespace {

using net::http::Failure;
using net::http::FailureKind;
using net::http::Response;
using nlohmann::json;

// The largest JSON answer read.
constexpr std::size_t max_json = std::size_t{64} << 20;
constexpr auto cancel_limit = core::Duration{5, 0};
// The caller of an interrupted request goes on at once: a server that does not take the
// cancellation at once has it dropped.
constexpr auto interrupted_cancel_limit = core::Duration{0, 500'000'000};
constexpr auto delete_limit = std::chrono::milliseconds(5000);
// Each call's own limit bounds its whole request, so the client's waits for headers and between
// body bytes are set past any configured time-out.
constexpr auto unbounded = std::chrono::hours(24 * 365 * 10);

bool is_token_char(char c) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) return true;
    return std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
}

bool valid_name(std::string_view name) {
    // The check for emptiness is needed because `all_of` holds for an empty range.
    return !name.empty() && std::all_of(name.begin(), name.end(), is_token_char);
}

// Control bytes other than tab would end or forge header lines.
bool valid_value(std::string_view value) {
    return std::none_of(value.begin(), value.end(), [](char c) {
        // `char` may be signed, and bytes from 128 up would then be negative and count as control
        // bytes; as unsigned they pass.
        auto byte = static_cast<unsigned char>(c);
        return (byte < 32 && byte != '\t') || byte == 127;
    });
}

// What is wrong with a header line, naming the header only: its value may be a credential.
std::optional<std::string> header_fault(std::string_view name, std::string_view value) {
    if (!valid_name(name)) return fmt::format("invalid HTTP header name `{}`", name);
    if (!valid_value(value)) return fmt::format("invalid value for HTTP header `{}`", name);
    return std::nullopt;
}

bool visible_ascii(std::string_view value, bool tabs) {
    return std::all_of(value.begin(), value.end(),
                       [&](char c) { return (c >= 32 && c <= 126) || (tabs && c == '\t'); });
}

std::string ascii_lower(std::string_view text) {
    std::string lower(text);
    // Changes ASCII letters only, so the result does not depend on the locale.
    for (char& c : lower)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return lower;
}

std::chrono::milliseconds millis(core::Duration limit) {
    // Rounded up so that a limit below one millisecond does not become zero: 1 ns gives 1 ms.
    return std::chrono::ceil<std::chrono::milliseconds>(limit.chrono());
}

core::Error chain_of(const Failure& failure) {
    // Recurses into the causes, so the outermost message comes first and holds the rest as its
    // chain.
    if (failure.cause) return core::Error(failure.message, chain_of(*failure.cause));
    return core::Error(failure.message);
}

error::Error http_error(const Failure& failure) {
    // The flag keeps a time-out recognizable for `is_timeout`, which decides whether the server is
    // told of a cancellation.
    return error::Error::Http{chain_of(failure), failure.kind == FailureKind::Timeout};
}

// A body that cannot be read, while it is being read, is a failed read of the stream.
error::Error read_error(const Failure& failure) {
    // `is_timeout` looks for `timed_out`, so a time-out in the middle of a stream is treated like
    // one before the headers.
    auto code = failure.kind == FailureKind::Timeout ? std::errc::timed_out : std::errc::io_error;
    return error::Error::Io{std::make_error_code(code), failure.chain()};
}

error::Error too_large(std::string_view method) {
    return error::Error::Protocol{fmt::format("server response to `{}` is too large", method)};
}

// The body up to `limit` bytes; none when it is longer.
std::expected<std::optional<std::string>, Failure> body_within(Response& response,
                                                               std::size_t limit) {
    std::string body;
    std::array<char, 16 * 1024> buffer;
    for (;;) {
        auto n = response.read(buffer);
        if (!n) return std::unexpected(std::move(n).error());
        if (*n == 0) return body;
        // Checked before appending, so the buffer does not grow past the limit. A body of exactly
        // `limit` bytes is returned whole, as the next read then gives 0.
        if (body.size() + *n > limit) return std::nullopt;
        body.append(buffer.data(), *n);
    }
}

// The body as text for a `Status` error; empty when it cannot be read.
std::string status_body(Response& response) {
    auto body = body_within(response, max_json);
    // The outer check covers a failed read and the inner one a body over the limit; the status is
    // reported in both cases, only without text.
    return body && *body ? core::json::utf8::lossy(**body) : std::string();
}

std::expected<json, std::string> parse(std::string_view text) {
    auto parsed = core::json::parse(text);
    if (parsed.syntax) return std::unexpected(parsed.syntax->render());
    // The text must hold a single JSON value: a valid value with more behind it is an error too.
    if (parsed.trailing) return std::unexpected(parsed.trailing->render());
    return core::json::to_value(parsed.root);
}

std::string compact(const json& message) {
    // Text that is not valid UTF-8 is sent with replacement characters; the default handler would
    // throw instead.
    return message.dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace

std::expected<std::unique_ptr<Http>, error::Error> Http::create(
    std::string_view url, const std::map<std::string, std::string>& headers) {
    // The parser would read the URL only up to a NUL and so name another address.
    if (url.find('\0') != std::string_view::npos)
        return std::unexpected(
            error::Error::Config{fmt::format("MCP server URL `{}` contains a NUL byte",
                                             core::text::escape_controls(net::url::masked(url)))});
    auto parsed = net::url::Url::parse(url);
    if (!parsed)
        return std::unexpected(error::Error::Config{
            fmt::format("invalid MCP server URL `{}`: {}", net::url::masked(url), parsed.error())});
    net::http::Headers defaults;
    for (const auto& [name, value] : headers) {
        // Checked once here, so `post` copies these headers as they are and checks only those of
        // the call.
        if (auto fault = header_fault(name, value))
            return std::unexpected(error::Error::Config{std::move(*fault)});
        defaults.add(name, value);
    }
    auto client = net::http::Client::create({.user_agent = "korvel/0.0.87",
                                             .connect_timeout = std::chrono::seconds(10),
                                             .header_timeout = unbounded,
                                             .idle_timeout = unbounded});
    if (!client) return std::unexpected(error::Error::Http{client.error()});
    return std::unique_ptr<Http>(
        new Http(parsed->normalized(), std::move(defaults), std::move(*client)));
}

Http::~Http() {
    std::optional<std::string> session;
    {
        auto guard = sync::lock(session_mutex_);
        // Taken out under the lock, so the request below works on a copy of its own. Without a
        // session there is nothing to end and no request is made.
        session = std::exchange(session_id_, std::nullopt);
    }
    if (!session) return;
    net::http::Headers headers = headers_;
    headers.add("Mcp-Session-Id", *session);
    (void)client_.send(
        {.method = "DELETE", .url = url_, .headers = std::move(headers), .timeout = delete_limit});
}

std::expected<Response, error::Error> Http::post(const json& message, const Call& call,
                                                 core::Duration limit) {
    // A copy, so that other posts can run while this one waits: `stream_answer` itself posts while
    // its stream is open. It also records whether this message carried a session id, which the 404
    // check needs.
    std::optional<std::string> session;
    {
        auto guard = sync::lock(session_mutex_);
        session = session_id_;
    }
    net::http::Headers headers = headers_;
    headers.add("Accept", "application/json, text/event-stream");
    headers.add("Content-Type", "application/json");
    for (const auto& [name, value] : call.headers) {
        if (auto fault = header_fault(name, value))
            return std::unexpected(error::Error::Http{core::Error(std::move(*fault))});
        headers.add(name, value);
    }
    if (session) headers.add("Mcp-Session-Id", *session);

    auto response = client_.send({.method = "POST",
                                  .url = url_,
                                  .headers = std::move(headers),
                                  .body = compact(message),
                                  .timeout = millis(limit),
                                  .interrupted = call.interrupted});
    if (!response) return std::unexpected(http_error(response.error()));

    // Done before the status is looked at, so an error response can set the id as well. An id with
    // other than visible characters is ignored, since it would have to go into later request
    // headers.
    if (auto id = response->headers().find("Mcp-Session-Id"); id && visible_ascii(*id, true)) {
        auto guard = sync::lock(session_mutex_);
        session_id_ = std::string(*id);
    }
    // Only a 404 to a message that carried a session id means that the session is gone; without
    // one it is returned like any other status. The reset comes after the id was taken from the
    // response, so an id in this very 404 does not stay.
    if (session && response->status() == 404) {
        {
            auto guard = sync::lock(session_mutex_);
            session_id_.reset();
        }
        closed_ = true;
        return std::unexpected(error::Error::SessionExpired{});
    }
    return std::move(*response);
}

std::expected<protocol::Reply, error::Error> Http::request(Call call) {
    // The atomic increment gives concurrent requests different ids, by which their answers are
    // told apart.
    std::uint64_t id = next_id_.fetch_add(1);
    // Capped so that a huge time-out cannot overflow the addition to the clock.
    auto deadline = std::chrono::steady_clock::now() +
                    std::min<std::chrono::nanoseconds>(call.timeout.chrono(), unbounded);
    // Returns inside leave only the lambda, so that failures of sending, reading and parsing all
    // reach the interruption and time-out checks below.
    auto outcome = [&]() -> std::expected<protocol::Reply, error::Error> {
        auto response =
            TRY(post(protocol::request(id, call.method, call.params), call, call.timeout));
        std::uint16_t status = response.status();
        if (status >= 200 && status <= 299) return answer(std::move(response), id, call, deadline);
        std::string body = status_body(response);
        // These two stay `Status` errors even with a JSON-RPC body, so the caller still sees the
        // status code.
        if (status != 401 && status != 403) {
            // A JSON-RPC error sent with an error status is still the server's answer.
            auto value = parse(body);
            // An error that the server reports is a successful outcome holding a failed reply; the
            // outer error is for requests that got no usable answer.
            if (value && value->is_object() && value->contains("error"))
                return protocol::Reply(std::unexpected(protocol::rpc_error((*value)["error"])));
        }
        return std::unexpected(error::Error::Status{status, std::move(body)});
    }();
    // whatever failed once the call was interrupted ended by the interruption
    if (!outcome && call.is_interrupted()) {
        Call cancelling = call;
        // The flag is already set and would end the cancellation's own request as well.
        cancelling.interrupted = nullptr;
        // The shorter limit wins: a call with a time-out of 200 ms waits at most 200 ms here, a
        // longer one half a second.
        cancel(id, cancelling, "interrupted", std::min(call.timeout, interrupted_cancel_limit));
        return std::unexpected(call.interrupted_error());
    }
    if (!outcome && is_timeout(outcome.error())) {
        // A call of 2 s allows up to 2 s more for the cancellation, one of 60 s only 5 s.
        cancel(id, call, "timeout", std::min(call.timeout, cancel_limit));
        return std::unexpected(call.timeout_error());
    }
    return outcome;
}

std::expected<protocol::Reply, error::Error> Http::answer(Response response, std::uint64_t id,
                                                          const Call& call, Deadline deadline) {
    auto type = response.headers().find("Content-Type");
    // A prefix match on the lowered text also accepts parameters, as in "Text/Event-Stream;
    // charset=utf-8". A missing or unreadable type is taken for JSON.
    if (type && visible_ascii(*type, false) && ascii_lower(*type).starts_with("text/event-stream"))
        return stream_answer(std::move(response), id, call, deadline);

    auto body = body_within(response, max_json);
    if (!body) return std::unexpected(http_error(body.error()));
    // Two layers: the outer one failed to read, the inner one is empty when the body went over
    // `max_json`.
    if (!*body) return std::unexpected(too_large(call.method));
    // Told apart from broken JSON, since a server may accept a message with a success status and
    // send no body.
    if ((*body)->empty())
        return std::unexpected(error::Error::Protocol{
            fmt::format("server returned no response to `{}`", call.method)});
    auto value = parse(core::json::utf8::lossy(**body));
    if (!value)
        return std::unexpected(error::Error::Protocol{
            fmt::format("server returned invalid JSON to `{}`: {}", call.method, value.error())});
    // A batch may hold the server's own requests and notifications beside the answer.
    if (value->is_array()) {
        // The first element that answers this id wins. Elements are moved from as they are tried,
        // which is fine because the body is not used again.
        for (auto& element : *value)
            if (auto reply = response_to(std::move(element), id)) return std::move(*reply);
    } else if (auto reply = response_to(std::move(*value), id)) {
        return std::move(*reply);
    }
    return std::unexpected(
        error::Error::Protocol{fmt::format("server did not answer `{}`", call.method)});
}

std::expected<protocol::Reply, error::Error> Http::stream_answer(Response response,
                                                                 std::uint64_t id, const Call& call,
                                                                 Deadline deadline) {
    // Reads from `response` through a reference, so `response` must stay in place until the loop
    // is left.
    sse::Events events([&](std::span<char> buffer) { return response.read(buffer); });
    for (;;) {
        // reads still hand out what arrived before the time was up
        if (std::chrono::steady_clock::now() >= deadline)
            return std::unexpected(call.timeout_error());
        auto data = events.next();
        if (!data) {
            if (std::holds_alternative<sse::TooLarge>(data.error()))
                return std::unexpected(too_large(call.method));
            return std::unexpected(read_error(std::get<Failure>(data.error())));
        }
        // No error but no event either: the stream ended, and no answer can follow.
        if (!*data)
            return std::unexpected(error::Error::Protocol{
                fmt::format("server closed the event stream before answering `{}`", call.method)});
        auto value = parse(**data);
        if (!value) {
            // an answer that cannot be read ends the request at once, when it shows its id
            auto shown = protocol::unreadable_response_id(**data);
            // An unreadable event that belongs to another message, or shows no id, is skipped and
            // the wait goes on. An empty `shown` must not be compared, hence the first test.
            if (shown && protocol::numeric_id(*shown) == id)
                return std::unexpected(error::Error::Protocol{fmt::format(
                    "server returned invalid JSON to `{}`: {}", call.method, value.error())});
            continue;
        }
        // A message with a `method` comes from the server's side and is not an answer, even if its
        // id equals ours, so it is dealt with before `response_to`.
        if (value->is_object() && value->contains("method")) {
            if (!answering_) continue;
            auto incoming = protocol::classify(std::move(*value));
            if (auto* asked = std::get_if<protocol::Incoming::Request>(&incoming.kind)) {
                // The reply gets only what is left of the call's time: 12 s into a call of 30 s,
                // it may take 18 s. Rounding up keeps a last fraction of a millisecond from
                // counting as zero.
                auto left = std::chrono::ceil<std::chrono::milliseconds>(
                    deadline - std::chrono::steady_clock::now());
                if (left.count() <= 0) return std::unexpected(call.timeout_error());
                // Sent on a handle of its own while this stream stays open.
                (void)post(protocol::answer(asked->message), call,
                           core::Duration::from_millis(static_cast<std::uint64_t>(left.count())));
            }
            continue;
        }
        if (auto reply = response_to(std::move(*value), id)) {
            response.close();  // the stream may stay open; its answer is in
            return std::move(*reply);
        }
    }
}

void Http::cancel(std::uint64_t id, const Call& call, std::string_view reason,
                  core::Duration limit) {
    // The same switch that decides whether requests in a stream are answered; when it is off, the
    // server is not told.
    if (!answering_) return;
    auto message =
        protocol::notification("notifications/cancelled", {{"reason", reason}, {"requestId", id}});
    (void)post(message, call, limit);
}

std::expected<void, error::Error> Http::notify(Call call) {
    // A notification has no id, so there is no answer to look for and nothing to cancel; a 2xx
    // status is enough and its body is not read.
    auto response = post(protocol::notification(call.method, call.params), call, call.timeout);
    if (!response) {
        if (is_timeout(response.error())) return std::unexpected(call.timeout_error());
        return std::unexpected(std::move(response).error());
    }
    std::uint16_t status = response->status();
    if (status >= 200 && status <= 299) return {};
    return std::unexpected(error::Error::Status{status, status_body(*response)});
}

std::optional<protocol::Reply> response_to(json message, std::uint64_t id) {
    auto incoming = protocol::classify(std::move(message));
    auto* response = std::get_if<protocol::Incoming::Response>(&incoming.kind);
    if (response == nullptr) return std::nullopt;
    // An error with a null id is taken as the answer, as JSON-RPC uses it when the server could
    // not read the request's id. A result with a null id cannot be matched to a request and is
    // passed over.
    if (response->id.is_null()) {
        if (response->reply.has_value()) return std::nullopt;
        return std::move(response->reply);
    }
    // An id without a numeric form compares unequal to any number, so it is passed over like the
    // id of another request.
    if (protocol::numeric_id(response->id) != id) return std::nullopt;
    return std::move(response->reply);
}

bool is_timeout(const error::Error& error) {
    // Time-outs arrive in three forms: as such, as a flagged HTTP failure from sending or reading
    // a body, and as an I/O code from an event stream.
    if (std::holds_alternative<error::Error::Timeout>(error.kind)) return true;
    if (auto* http = std::get_if<error::Error::Http>(&error.kind)) return http->timed_out;
    if (auto* io = std::get_if<error::Error::Io>(&error.kind))
        return io->code == std::errc::timed_out;
    return false;
}

}  // namespace mcp::transport::http
