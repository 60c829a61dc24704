/*
 * Runs the requests to one MCP server, one at a time, over a connection that is replaced when it
 * closes or its session expires. Listing, tool calls and resource reads all go through request(),
 * which holds the mutex while it reopens, sends and, if need be, sends again. The small query
 * methods take the same mutex, so they wait for a running request and never see a half-replaced
 * connection. Era, version and capabilities belong to the connection, so their answers can change
 * after a reconnect.
 */
#include "extensions/mcp/client.hpp"

#include <iterator>
#include <string>

#include <fmt/format.h>

#include "extensions/mcp/sync/lock.hpp"
#include "extensions/mcp/transport/open.hpp"

namespace mcp::client {

namespace {

using nlohmann::json;

// Bounds the loop in list_tools against a server that keeps handing out new cursors.
constexpr int max_pages = 100;
// The standard JSON-RPC code; list_tools takes it to mean that the server offers no tools.
constexpr std::int64_t code_method_not_found = -32601;
constexpr std::int64_t code_unsupported_version = -32022;

// Null for an error of another kind. The pointer leads into the given error, so it must not
// outlive it.
const error::RpcError* rpc_of(const error::Error& error) {
    auto* rpc = std::get_if<error::Error::Rpc>(&error.kind);
    return rpc ? &rpc->error : nullptr;
}

}  // namespace

protocol::headers::Lines legacy_headers(std::string_view version) {
    return {{"MCP-Protocol-Version", std::string(version)}};
}

protocol::headers::Lines modern_headers(std::string_view version, std::string_view method) {
    return {{"MCP-Protocol-Version", std::string(version)}, {"Mcp-Method", std::string(method)}};
}

std::expected<std::shared_ptr<Client>, error::Error> Client::connect(
    core::store::mcp::McpServer server, config::ConnectOptions options) {
    return connect(std::move(server), options, transport::open);
}

std::expected<std::shared_ptr<Client>, error::Error> Client::connect(
    core::store::mcp::McpServer server, config::ConnectOptions options, Opener opener) {
    // The connection is opened before `server` and `opener` are moved into the client, and a
    // failure returns here, before any client exists.
    auto connection = TRY(Connection::open(server, options, opener));
    // The constructor is private, which std::make_shared can't reach, hence the plain `new`.
    return std::shared_ptr<Client>(
        new Client(std::move(server), options, std::move(opener), std::move(connection)));
}

// The caller must already hold mutex_; std::mutex can't be locked twice by one thread, so this
// method doesn't lock it.
std::expected<void, error::Error> Client::reconnect() {
    // Opened into a local first: if that fails, connection_ stays as it was, and the next request
    // that finds it closed tries again.
    auto fresh = TRY(Connection::open(server_, options_, opener_));
    std::swap(connection_, fresh);
    return {};  // `fresh`, now the old connection, closes here
}

std::expected<json, error::Error> Client::request(std::string_view method, const json& params,
                                                  const protocol::headers::Lines& own,
                                                  const transport::Interrupted& interrupted) {
    // Held until the return, through reconnect and retry. `interrupted` is consulted during that
    // time, so it must not call back into this client.
    auto guard = sync::lock(mutex_);
    if (connection_.transport->is_closed()) TRY_VOID(reconnect());
    auto result = connection_.complete(method, params, own, interrupted);
    if (result) return result;
    const auto* rpc = rpc_of(result.error());
    // An expired session counts in either era, but the version code only in the modern one; a
    // legacy connection passes that error on to the caller.
    bool expired = std::holds_alternative<error::Error::SessionExpired>(result.error().kind) ||
                   (connection_.era == Era::Modern && rpc && rpc->code == code_unsupported_version);
    if (!expired) return result;
    TRY_VOID(reconnect());
    // This outcome is final, even if the session has expired again, so a request is sent at most
    // twice.
    return connection_.complete(method, params, own, interrupted);
}

std::expected<Page, error::Error> Client::list_page(std::string_view method,
                                                    std::string_view member,
                                                    const std::optional<std::string>& cursor) {
    json params = json::object();
    if (cursor) params["cursor"] = *cursor;
    json result = TRY(request(method, params, {}));
    auto items = result.is_object() ? result.find(member) : result.end();
    // A result that isn't an object, lacks the member or holds something other than an array there
    // gives the same error; an empty array is a valid, empty page.
    if (!result.is_object() || items == result.end() || !items->is_array())
        return std::unexpected(
            error::Error::Protocol{fmt::format("`{}` result has no `{}` array", method, member)});
    // Moves the elements out of `result`; "nextCursor" is a separate member and can still be read
    // below.
    Page page{std::vector<json>(std::make_move_iterator(items->begin()),
                                std::make_move_iterator(items->end())),
              std::nullopt};
    // A cursor that is absent, not a string or empty marks the last page. The type is checked
    // first because get_ref throws on a mismatch.
    if (auto next = result.find("nextCursor");
        next != result.end() && next->is_string() && !next->get_ref<const std::string&>().empty())
        page.next_cursor = next->get<std::string>();
    return page;
}

// The mutex is taken anew for each page, so other requests, and even a reconnect, may come between
// two pages.
std::expected<std::vector<json>, error::Error> Client::list_tools() {
    std::vector<json> tools;
    std::optional<std::string> cursor;
    for (int page = 1;; ++page) {
        auto listed = list_page("tools/list", "tools", cursor);
        if (!listed) {
            const auto* rpc = rpc_of(listed.error());
            if (rpc && rpc->code == code_method_not_found) return std::vector<json>();
            // Tools from earlier pages are dropped here, so the caller never mistakes a part of
            // the list for the whole.
            return std::unexpected(std::move(listed).error());
        }
        for (auto& item : listed->items)
            tools.push_back(std::move(item));
        // A server that hands back the cursor it was given would be asked forever.
        if (!listed->next_cursor || listed->next_cursor == cursor) return tools;
        // Tested after the end-of-list check: a list of exactly 100 pages succeeds, and one whose
        // 100th page still offers a new cursor fails without a further request.
        if (page == max_pages)
            return std::unexpected(error::Error::Protocol{
                fmt::format("`tools/list` returned more than {} pages", max_pages)});
        cursor = std::move(listed->next_cursor);
    }
}

std::expected<json, error::Error> Client::call_tool(
    std::string_view name, const json& arguments,
    std::span<const protocol::headers::ParamHeader> declared,
    const transport::Interrupted& interrupted) {
    // The header carries the encoded name, while the body below carries it as given.
    protocol::headers::Lines own = {{"Mcp-Name", protocol::headers::encode(name)}};
    auto params = protocol::headers::extract(declared, arguments);
    own.insert(own.end(), params.begin(), params.end());
    // nlohmann::json reads a braced list of pairs that each start with a string as an object, so
    // this sends {"arguments": ..., "name": ...}.
    return request("tools/call", {{"arguments", arguments}, {"name", name}}, own, interrupted);
}

std::expected<json, error::Error> Client::read_resource(std::string_view uri) {
    return request("resources/read", {{"uri", uri}},
                   {{"Mcp-Name", protocol::headers::encode(uri)}});
}

bool Client::supports(std::string_view capability) {
    auto guard = sync::lock(mutex_);
    const json& capabilities = connection_.capabilities;
    if (!capabilities.is_object()) return false;
    // {"resources": {}} counts as declared, {"resources": true} doesn't.
    auto found = capabilities.find(capability);
    return found != capabilities.end() && found->is_object();
}

bool Client::mirrors_headers() {
    auto guard = sync::lock(mutex_);
    return connection_.era == Era::Modern &&
           connection_.transport->kind() == status::TransportKind::Http;
}

// Returns a copy, which stays valid when a later reconnect replaces the connection.
std::string Client::protocol_version() {
    auto guard = sync::lock(mutex_);
    return connection_.version;
}

}  // namespace mcp::client
