/*
 * Opens a connection to an MCP server, settling which protocol era it speaks, and then runs
 * requests over it until they complete. `Connection::open` gets a transport from the opener and,
 * unless the server is configured as legacy, sends a `server/discover` probe whose outcome
 * `decide` turns into a `Decision`: go on as modern, do the `initialize` handshake, start the
 * server again, or fail. The transport moves along this path and ends up owned by the
 * `Connection`. `Connection::complete` relies on the era and version settled there to choose the
 * headers and metadata of each request.
 */
#include "extensions/mcp/connection.hpp"

#include <algorithm>
#include <optional>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "extensions/mcp/client.hpp"
#include "extensions/mcp/protocol/meta.hpp"

namespace mcp::client {

namespace {

using core::store::mcp::McpServer;
using core::store::mcp::ProtocolEra;
using nlohmann::json;
using transport::Transport;

// The most requests one `complete` call sends before it gives up on a server that keeps asking for
// another round.
constexpr int max_rounds = 8;

// The codes by which a modern server refuses the probe itself, and names its versions.
constexpr std::int64_t code_unsupported_version = -32022;
// `decide` passes these two codes on as the server's own error, with no fallback to the legacy
// handshake.
constexpr std::int64_t code_refused_a = -32021;
constexpr std::int64_t code_refused_b = -32020;

// Null when the value is not an object or lacks the name. The pointer refers into `value` and
// lives no longer than it does.
const json* member(const json& value, std::string_view name) {
    if (!value.is_object()) return nullptr;
    auto at = value.find(name);
    return at == value.end() ? nullptr : &*at;
}

json member_or_null(const json& value, std::string_view name) {
    const json* found = member(value, name);
    return found ? *found : json();
}

// The text elements of a versions array; none when it is not an array.
std::vector<std::string> versions_of(const json* list) {
    std::vector<std::string> versions;
    if (list == nullptr || !list->is_array()) return versions;
    for (const auto& element : *list)
        if (element.is_string()) versions.push_back(element.get<std::string>());
    return versions;
}

bool contains(const std::vector<std::string>& versions, std::string_view version) {
    return std::find(versions.begin(), versions.end(), version) != versions.end();
}

// The client's most preferred legacy version among the server's.
std::optional<std::string_view> preferred_legacy(const std::vector<std::string>& versions) {
    // The order of `legacy_versions` sets the preference, not the order in which the server lists
    // its versions. The result refers to the client's table, so it outlives the reply that
    // `versions` came from.
    for (std::string_view version : protocol::legacy_versions)
        if (contains(versions, version)) return version;
    return std::nullopt;
}

error::Error unsupported() {
    return error::Error::Protocol{
        fmt::format("server does not support protocol version {}", protocol::modern_version)};
}

error::Error none_implemented(const std::vector<std::string>& versions) {
    return error::Error::Protocol{
        fmt::format("server supports protocol versions [{}], none of which this client implements",
                    fmt::join(versions, ", "))};
}

// Where the probe leaves a connection: modern on the probe's transport, the handshake with a
// version, or a failure.
struct Modern {
    // What the discovery result named as capabilities, or null if it named none.
    json capabilities;
};
struct Initialize {
    // Refers to a literal or an entry of `legacy_versions`, so it stays valid after the probe's
    // reply is gone.
    std::string_view version;
};
struct Reopen {};  // a standard-I/O server that ended on the probe: start it again
using Decision = std::variant<Modern, Initialize, Reopen, error::Error>;

// Picks the modern version if the server lists it, whatever else is listed. If only legacy
// versions match, the result is a handshake, or an error when the configuration insists on modern.
// An empty list matches nothing and ends in `none_implemented`.
Decision from_versions(const std::vector<std::string>& versions, json capabilities, bool modern) {
    if (contains(versions, protocol::modern_version)) return Modern{std::move(capabilities)};
    if (auto legacy = preferred_legacy(versions)) {
        if (modern) return unsupported();
        return Initialize{*legacy};
    }
    return none_implemented(versions);
}

// Maps the probe's outcome to the next step. There are three cases: a result, an error answered by
// the server, and a failure of the transport. `modern` is true when the configuration insists on
// that era, and then no path leads to a handshake or a restart.
Decision decide(std::expected<protocol::Reply, error::Error> outcome, status::TransportKind kind,
                bool modern) {
    // The step for answers that look like those of a server that does not know the probe: the
    // legacy handshake, or an error if only modern will do.
    Decision fallback = modern ? Decision(unsupported()) : Decision(Initialize{"2025-11-25"});
    if (outcome && outcome->has_value()) {
        const json& result = **outcome;
        const json* supported = member(result, "supportedVersions");
        // A result without `supportedVersions` is no discovery answer, so it says nothing about
        // the modern era.
        if (supported == nullptr) return fallback;
        return from_versions(versions_of(supported), member_or_null(result, "capabilities"),
                             modern);
    }
    if (outcome) {
        const error::RpcError& rpc = outcome->error();
        if (rpc.code == code_refused_a || rpc.code == code_refused_b) return error::Error::Rpc{rpc};
        if (rpc.code == code_unsupported_version) {
            // The refusal carries its versions in the error data. When they are missing, the list
            // is empty and the outcome is the error that no version is implemented.
            const json* supported = rpc.data ? member(*rpc.data, "supported") : nullptr;
            return from_versions(versions_of(supported), json(), modern);
        }
        return fallback;
    }
    error::Error failure = std::move(outcome).error();
    bool stdio = kind == status::TransportKind::Stdio;
    if (auto* status = std::get_if<error::Error::Status>(&failure.kind)) {
        // A client error such as 404 or 405 is taken as a server that does not know the probe. 401
        // and 403 are about access, which a handshake would not change, so they are returned as
        // they are, like any status outside 400 to 499.
        if (status->status >= 400 && status->status <= 499 && status->status != 401 &&
            status->status != 403)
            return fallback;
    } else if (stdio && std::holds_alternative<error::Error::Timeout>(failure.kind)) {
        // Silence from a standard-I/O server may just mean that it ignores unknown requests, so
        // the handshake follows on the same transport. When modern is required, the timeout itself
        // is the result.
        if (!modern) return fallback;
    } else if (stdio && std::holds_alternative<error::Error::Closed>(failure.kind)) {
        if (!modern) return Reopen{};
    }
    return failure;
}

}  // namespace

// Only the probe may get a shorter limit; the handshake and the finished connection use the
// server's own timeout. A server configured as legacy skips the probe and starts with the first
// entry of `legacy_versions`.
std::expected<Connection, error::Error> Connection::open(const McpServer& server,
                                                         const config::ConnectOptions& options,
                                                         const Opener& opener) {
    auto transport = TRY(opener(server, options.shutdown_grace));
    if (server.protocol_era == ProtocolEra::Legacy)
        return initialize(std::move(transport), protocol::legacy_versions[0], server.timeout);

    // A legacy standard-I/O server may never answer the probe: it must not hold the start long.
    core::Duration limit = server.timeout;
    // With a server timeout of 60 seconds and a probe timeout of 10, the probe gets 10; a server
    // timeout of 5 stays 5. Other transports keep the full timeout.
    if (transport->kind() == status::TransportKind::Stdio)
        limit = std::min(limit, options.probe_timeout);
    auto outcome = transport->request({modern_headers(protocol::modern_version, "server/discover"),
                                       limit,
                                       {{"_meta", protocol::modern_meta(protocol::modern_version)}},
                                       "server/discover"});
    auto decision =
        decide(std::move(outcome), transport->kind(), server.protocol_era == ProtocolEra::Modern);

    if (auto* modern = std::get_if<Modern>(&decision))
        return Connection{Era::Modern, std::string(protocol::modern_version), server.timeout,
                          std::move(modern->capabilities), std::move(transport)};
    if (auto* handshake = std::get_if<Initialize>(&decision))
        return initialize(std::move(transport), handshake->version, server.timeout);
    if (std::holds_alternative<Reopen>(decision)) {
        // The ended process cannot be talked to again, so the handshake needs a new transport. If
        // the opener fails this time, its error is the result.
        auto fresh = TRY(opener(server, options.shutdown_grace));
        transport.reset();
        return initialize(std::move(fresh), protocol::legacy_versions[0], server.timeout);
    }
    return std::unexpected(std::get<error::Error>(std::move(decision)));
}

// Performs the legacy handshake in its fixed order: request, check of the version, then the
// notification that the client is ready. It takes ownership of the transport, so any failure on
// the way destroys it.
std::expected<Connection, error::Error> initialize(std::unique_ptr<Transport> transport,
                                                   std::string_view version, core::Duration limit) {
    json params = {{"capabilities", json::object()},
                   {"clientInfo", protocol::client_info()},
                   {"protocolVersion", version}};
    auto reply = TRY(transport->request({{}, limit, std::move(params), "initialize"}));
    if (!reply) return std::unexpected(error::Error::Rpc{std::move(reply).error()});

    const json* chosen = member(*reply, "protocolVersion");
    // A missing version, or one that is not a string, becomes empty text and goes through the same
    // lookup as any other answer.
    std::string text = chosen && chosen->is_string() ? chosen->get<std::string>() : std::string();
    auto known =
        std::find(protocol::legacy_versions.begin(), protocol::legacy_versions.end(), text);
    // The server may answer with another version than the one requested. Any entry of
    // `legacy_versions` is accepted, and the connection then uses the server's choice.
    if (known == protocol::legacy_versions.end())
        return std::unexpected(error::Error::Protocol{
            fmt::format("server selected unsupported protocol version `{}`", text)});

    // On before the notification, so that a ping sent in answer to it is answered.
    transport->answer_requests(true);
    // A notification that cannot be sent fails the whole handshake. It already carries the headers
    // of the version the server chose, while the request above went out without any.
    TRY_VOID(
        transport->notify({legacy_headers(text), limit, nullptr, "notifications/initialized"}));
    return Connection{Era::Legacy, std::move(text), limit, member_or_null(*reply, "capabilities"),
                      std::move(transport)};
}

// Sends the request and repeats it as long as the server answers `input_required` with nothing but
// a state to hand back. Any other demand, an error reply or too many rounds ends the call with an
// error. `own` holds extra header lines, which are added only in the modern era.
std::expected<json, error::Error> Connection::complete(std::string_view method, json params,
                                                       const protocol::headers::Lines& own,
                                                       const transport::Interrupted& interrupted) {
    for (int round = 1;; ++round) {
        // Each round starts from a fresh copy, so `_meta` goes only into what is sent and `params`
        // gains nothing but the request state.
        json sent = params;
        protocol::headers::Lines headers;
        if (era == Era::Legacy) {
            headers = legacy_headers(version);
        } else {
            // The metadata needs an object to sit in, so null or any other kind of params is
            // replaced by an empty one.
            if (!sent.is_object()) sent = json::object();
            sent["_meta"] = protocol::modern_meta(version);
            headers = modern_headers(version, method);
            headers.insert(headers.end(), own.begin(), own.end());
        }
        auto reply = TRY(transport->request(
            {std::move(headers), timeout, std::move(sent), std::string(method), interrupted}));
        if (!reply) return std::unexpected(error::Error::Rpc{std::move(reply).error()});

        json& result = *reply;
        const json* type = member(result, "resultType");
        // A result without a textual `resultType` counts as complete, so a plain result from a
        // legacy server passes through unchanged.
        if (type == nullptr || !type->is_string() || *type == "complete") return std::move(result);
        if (*type != "input_required")
            return std::unexpected(error::Error::Protocol{fmt::format(
                "server returned unsupported result type `{}`", type->get<std::string>())});

        if (const json* asked = member(result, "inputRequests");
            asked && asked->is_object() && !asked->empty()) {
            // Gathers the methods only for the message; a request without a textual method is left
            // out of it.
            std::vector<std::string> methods;
            for (const auto& [name, request] : asked->items())
                if (const json* m = member(request, "method"); m && m->is_string())
                    methods.push_back(m->get<std::string>());
            return std::unexpected(error::Error::Protocol{
                fmt::format("server requested client input ({}), which is not supported",
                            fmt::join(methods, ", "))});
        }
        const json* state = member(result, "requestState");
        if (state == nullptr || !state->is_string())
            return std::unexpected(
                error::Error::Protocol{"server requested input without a request state"});
        // Checked after the reply, so the eighth round may still complete; only an eighth reply
        // that asks for more fails.
        if (round == max_rounds)
            return std::unexpected(error::Error::Protocol{
                fmt::format("`{}` did not complete after {} rounds", method, max_rounds)});
        if (!params.is_object()) params = json::object();
        // Copies the state out of the reply, which is destroyed at the end of this round, and
        // overwrites the one from the round before.
        params["requestState"] = *state;
    }
}

}  // namespace mcp::client
