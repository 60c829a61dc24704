#include "bin/serve/http/routes.hpp"

#include <algorithm>
#include <limits>
#include <string_view>
#include <type_traits>
#include <vector>

#include <fmt/format.h>

#include "bin/serve/http/reply.hpp"
#include "bin/serve/http/target.hpp"
#include "bin/serve/http/wire/request.hpp"
#include "bin/serve/http/wire/response.hpp"
#include "core/text.hpp"

namespace korvel::serve::http::routes {

namespace {

using core::transport::TransportError;
using reply::Reply;
using Kind = TransportError::Kind;

Reply invalid(std::string message) {
    return reply::error(TransportError{Kind::Invalid, std::move(message)});
}

Reply no_content() {
    return Reply{.status = 204};
}

Reply json(nlohmann::json body, std::uint16_t status = 200) {
    return Reply{.body = std::move(body), .status = status};
}

// Every byte but an ASCII letter or digit as "%XX".
std::string escaped(std::string_view id) {
    std::string out;
    for (char c : id) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))
            out += c;
        else
            out += fmt::format("%{:02X}", static_cast<unsigned char>(c));
    }
    return out;
}

Reply done(const core::transport::TransportResult<void>& result) {
    if (!result) return reply::error(result.error());
    return no_content();
}

enum class Route { List, Create, Get, Update, Remove, Watch, Input, WrongMethod, None };

Route route_of(std::string_view method, const std::vector<std::string>& segments) {
    bool sessions = !segments.empty() && segments[0] == "sessions";
    auto n = segments.size();
    bool tail = n == 3 && (segments[2] == "events" || segments[2] == "inputs");
    if (!sessions || n > 3 || (n == 3 && !tail)) return Route::None;
    if (method == "GET" && n == 1) return Route::List;
    if (method == "POST" && n == 1) return Route::Create;
    if (method == "GET" && n == 2) return Route::Get;
    if (method == "PATCH" && n == 2) return Route::Update;
    if (method == "DELETE" && n == 2) return Route::Remove;
    if (method == "GET" && n == 3 && segments[2] == "events") return Route::Watch;
    if (method == "POST" && n == 3 && segments[2] == "inputs") return Route::Input;
    return Route::WrongMethod;
}

// A document read from the body, or the 400 reply of the body or the document.
template <class Read>
auto document(const Body& body, Read read)
    -> std::expected<std::remove_cvref_t<decltype(*read(std::string_view()))>, Reply> {
    auto bytes = body();
    if (!bytes) {
        auto refusal = invalid(std::move(bytes.error().message));
        refusal.status = bytes.error().status;
        return std::unexpected(std::move(refusal));
    }
    auto value = read(*bytes);
    if (!value) return std::unexpected(invalid(std::move(value.error())));
    return std::move(*value);
}

using Watch = std::unique_ptr<core::TimedIterator<core::transport::watch::Update>>;

// The reply of a route; a watch that succeeds answers with its stream instead, and none.
std::optional<Reply> dispatch(const Context& context, const request::Request& request,
                              const Body& body, const target::Target& target, Watch& stream) {
    auto& transport = *context.transport;
    const auto& segments = target.segments;
    switch (route_of(request.method, segments)) {
        case Route::List: {
            auto query = wire::request::query(target.query);
            if (!query) return invalid(std::move(query.error()));
            auto page = transport.list_sessions(*query);
            if (!page) return reply::error(page.error());
            auto listed = wire::response::page(*page);
            // Rows that cannot be read are named, as the command line names them.
            for (const auto& row : page->unreadable)
                listed["unreadable"].push_back(
                    {{"id", row.id ? nlohmann::json(*row.id) : nlohmann::json()},
                     {"name", row.name},
                     {"reason", row.reason}});
            return json(std::move(listed));
        }
        case Route::Create: {
            auto read = document(body, wire::request::create_session);
            if (!read) return std::move(read.error());
            auto info = transport.create_session(*read);
            if (!info) return reply::error(info.error());
            return json(wire::response::session_info(*info), 201)
                .with("Location", "/sessions/" + escaped(info->id));
        }
        case Route::Get: {
            auto found = transport.get_session(segments[1]);
            if (!found) return reply::error(found.error());
            return json(wire::response::session(found->first, found->second));
        }
        case Route::Update: {
            auto read = document(body, [&](std::string_view text) {
                return wire::request::update_session(segments[1], text);
            });
            if (!read) return std::move(read.error());
            return done(transport.update_session(*read));
        }
        case Route::Remove:
            return done(transport.remove_session(segments[1]));
        case Route::Watch: {
            std::uint64_t from = 0;
            if (auto seen = last_event(request)) {
                if (!*seen) return invalid(std::move(seen->error()));
                if (**seen == std::numeric_limits<std::uint64_t>::max())
                    return invalid("`Last-Event-ID` is too large");
                from = **seen + 1;
            } else {
                auto asked = wire::request::from(target.query);
                if (!asked) return invalid(std::move(asked.error()));
                from = *asked;
            }
            auto watch = transport.watch_session(
                segments[1], static_cast<std::size_t>(std::min<std::uint64_t>(
                                 from, std::numeric_limits<std::size_t>::max())));
            if (!watch) return reply::error(watch.error());
            stream = std::move(*watch);
            return std::nullopt;
        }
        case Route::Input: {
            auto read = document(body, wire::request::input);
            if (!read) return std::move(read.error());
            auto queued =
                transport.send_input(core::transport::input::SendInput{segments[1], *read});
            if (!queued) return reply::error(queued.error());
            return json(wire::response::accepted(*queued), 202);
        }
        case Route::WrongMethod: {
            auto refusal = invalid(fmt::format("{} is not allowed here", request.method));
            refusal.status = 405;
            return refusal;
        }
        case Route::None:
            break;
    }
    return json(wire::response::error("not_found", fmt::format("no route `{}`", target.path)), 404);
}

}  // namespace

std::optional<std::expected<std::uint64_t, std::string>> last_event(
    const request::Request& request) {
    auto header = reply::header(request, "Last-Event-ID");
    if (!header) return std::nullopt;
    return request::event_index(*header);
}

namespace {

// The refusals that come before a route: the guard's, the preflight's and the token's.
std::optional<Answer> before_route(const Context& context, const request::Request& request) {
    auto origin = reply::header(request, "Origin");
    auto host = request.authority ? request.authority : reply::header(request, "Host");
    if (auto refusal = context.guard.refuse(host, origin))
        return Answer{json(wire::response::error("forbidden", *refusal), 403), {}, nullptr};
    if (request.stranger && !(context.guard.has_token() &&
                              context.guard.admits(reply::header(request, "Authorization"))))
        return Answer{
            json(wire::response::error("forbidden", "this server serves only its own user"), 403),
            {},
            nullptr};
    reply::Headers cross_origin;
    if (origin) {
        cross_origin.emplace_back("Access-Control-Allow-Origin", *origin);
        cross_origin.emplace_back("Access-Control-Expose-Headers", "Location");
        cross_origin.emplace_back("Vary", "Origin");
    }
    if (request.method == "OPTIONS")
        return Answer{
            no_content()
                .with("Access-Control-Allow-Methods", "GET, POST, PATCH, DELETE, OPTIONS")
                .with("Access-Control-Allow-Headers",
                      context.guard.has_token() ? "Content-Type, Last-Event-ID, Authorization"
                                                : "Content-Type, Last-Event-ID")
                .with("Access-Control-Max-Age", "600"),
            std::move(cross_origin), nullptr};
    if (!context.guard.admits(reply::header(request, "Authorization")))
        return Answer{
            json(wire::response::error("unauthorized", "this server needs its bearer token"), 401)
                .with("WWW-Authenticate", "Bearer"),
            std::move(cross_origin), nullptr};
    return Answer{Reply{}, std::move(cross_origin), nullptr};
}

}  // namespace

bool reads_body(const Context& context, const request::Request& request) {
    if (request.method != "POST" && request.method != "PATCH") return false;
    auto before = before_route(context, request);
    if (before->reply.status != 200) return false;
    auto target = target::parse(request.target);
    if (!target) return false;
    auto route = route_of(request.method, target->segments);
    return route == Route::Create || route == Route::Update || route == Route::Input;
}

bool waits(const Context& context, const request::Request& request) {
    if (request.method != "POST" && request.method != "PATCH" && request.method != "DELETE")
        return false;
    if (before_route(context, request)->reply.status != 200) return false;
    auto target = target::parse(request.target);
    if (!target) return false;
    auto route = route_of(request.method, target->segments);
    return route == Route::Create || route == Route::Update || route == Route::Remove ||
           route == Route::Input;
}

Answer handle(const Context& context, const request::Request& request, const Body& body) {
    auto answer = *before_route(context, request);
    if (answer.reply.status != 200) return answer;
    auto target = target::parse(request.target);
    if (!target) {
        answer.reply = invalid("invalid URL");
        return answer;
    }
    if (auto reply = dispatch(context, request, body, *target, answer.stream))
        answer.reply = std::move(*reply);
    return answer;
}

}  // namespace korvel::serve::http::routes
