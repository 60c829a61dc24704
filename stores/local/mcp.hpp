#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/json/read.hpp"
#include "core/mcp_server.hpp"
#include "stores/local/error.hpp"
#include "stores/local/seal.hpp"
#include "stores/local/sqlite.hpp"

// Saved MCP servers: the name in `mcp_servers.name`, everything else as one JSON text whose
// credential, environment and headers are sealed.
namespace local::mcp {

using Pairs = std::map<std::string, std::string>;
// An environment or header map, which may hold secrets: the sealed text of its JSON object, or
// the plain object (when empty, and in rows saved before sealing).
using SecretPairs = std::variant<Pairs, std::string>;

struct StoredStdio {
    std::string command;
    std::vector<std::string> args;
    SecretPairs env;
    std::optional<std::string> cwd;
};
struct StoredHttp {
    std::string url;
    SecretPairs headers;
};
using StoredTransport = std::variant<StoredStdio, StoredHttp>;

enum class StoredProtocolEra { Auto, Legacy, Modern };

struct StoredBearer {
    std::string resource;
    std::string token;
};
struct StoredOAuth {
    std::string resource;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;  // whole seconds since the epoch
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string issuer;
    std::string token_endpoint;
    std::optional<std::string> scope;
    std::string token_endpoint_auth_method;
};
using StoredCredential = std::variant<StoredBearer, StoredOAuth>;

// The credential member: the sealed text of a StoredCredential, or (in rows saved before
// sealing) the plain object.
using CredentialMember = std::variant<std::string, StoredCredential>;

struct Stored {
    StoredTransport transport;
    StoredProtocolEra protocol_era = StoredProtocolEra::Auto;
    std::uint64_t timeout_ms = 0;
    std::optional<CredentialMember> credential;
};

namespace json = core::json;

inline constexpr auto pairs_form = json::map_of(json::text);

json::Read<SecretPairs> read_secret_pairs(const json::Node& node, const json::Reader& reader);
void write_secret_pairs(const SecretPairs& pairs, json::Writer& writer);

inline constexpr auto secret_pairs =
    json::Custom<SecretPairs>{"a map", read_secret_pairs, write_secret_pairs};

inline constexpr auto transport_form = json::family<StoredTransport>(
    "internally tagged enum StoredTransport", "",
    json::alternative("stdio",
                      json::record<StoredStdio>(
                          "struct variant StoredTransport::Stdio",
                          json::required("command", &StoredStdio::command, json::text),
                          json::defaulted("args", &StoredStdio::args, json::list(json::text)),
                          json::defaulted("env", &StoredStdio::env, secret_pairs),
                          json::optional("cwd", &StoredStdio::cwd, json::text))),
    json::alternative("http", json::record<StoredHttp>(
                                  "struct variant StoredTransport::Http",
                                  json::required("url", &StoredHttp::url, json::text),
                                  json::defaulted("headers", &StoredHttp::headers, secret_pairs))));

inline constexpr auto era_form =
    json::names<StoredProtocolEra>("enum StoredProtocolEra", "auto", "legacy", "modern");

inline constexpr auto credential_form = json::family<StoredCredential>(
    "internally tagged enum StoredCredential", "",
    json::alternative("bearer", json::record<StoredBearer>(
                                    "struct variant StoredCredential::Bearer",
                                    json::required("resource", &StoredBearer::resource, json::text),
                                    json::required("token", &StoredBearer::token, json::text))),
    json::alternative(
        "oauth", json::record<StoredOAuth>(
                     "struct variant StoredCredential::OAuth",
                     json::required("resource", &StoredOAuth::resource, json::text),
                     json::required("access_token", &StoredOAuth::access_token, json::text),
                     json::optional("refresh_token", &StoredOAuth::refresh_token, json::text),
                     json::optional("expires_at", &StoredOAuth::expires_at, json::u64),
                     json::required("client_id", &StoredOAuth::client_id, json::text),
                     json::optional("client_secret", &StoredOAuth::client_secret, json::text),
                     json::required("issuer", &StoredOAuth::issuer, json::text),
                     json::required("token_endpoint", &StoredOAuth::token_endpoint, json::text),
                     json::optional("scope", &StoredOAuth::scope, json::text),
                     json::required("token_endpoint_auth_method",
                                    &StoredOAuth::token_endpoint_auth_method, json::text))));

json::Read<CredentialMember> read_credential_member(const json::Node& node,
                                                    const json::Reader& reader);
void write_credential_member(const CredentialMember& member, json::Writer& writer);

inline constexpr auto credential_member = json::Custom<CredentialMember>{
    "internally tagged enum StoredCredential", read_credential_member, write_credential_member};

inline constexpr auto form = json::record<Stored>(
    "struct Stored", json::required("transport", &Stored::transport, transport_form),
    json::required("protocol_era", &Stored::protocol_era, era_form),
    json::required("timeout_ms", &Stored::timeout_ms, json::u64),
    json::optional("credential", &Stored::credential, credential_member));

// The stored form of a server, its credential, environment and headers still plain.
Stored to_stored(const core::store::mcp::McpServer& server);
// The JSON text of a stored form, its plain credential, environment and headers sealed; the
// writer's message on failure.
core::Result<std::string> write(Stored stored, const seal::Sealer& sealer);
// write(to_stored(server)), failing with "cannot encode MCP server `{}`: {}".
Result<std::string> encode(const core::store::mcp::McpServer& server, const seal::Sealer& sealer);

Result<std::vector<core::store::mcp::McpServer>> list(sqlite::Connection& db,
                                                      const seal::Sealer& sealer);
Result<bool> create(sqlite::Connection& db, const core::store::mcp::McpServer& server,
                    const seal::Sealer& sealer);
// Fails, writing nothing, when the row of `name` does not read.
Result<bool> update(sqlite::Connection& db, const std::string& name,
                    const core::store::mcp::McpServer& server, const seal::Sealer& sealer);
Result<bool> remove(sqlite::Connection& db, const std::string& name);

}  // namespace local::mcp
