#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/read.hpp"
#include "stores/local/error.hpp"
#include "stores/local/mcp.hpp"
#include "stores/local/seal.hpp"
#include "stores/local/sqlite.hpp"

// Conversion of the settings and MCP server tables of databases at versions 2 and 3.
namespace local::schema::legacy {

struct LegacyOAuth {
    std::string resource;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<std::uint64_t> expires_at;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string issuer;
    std::string token_endpoint;
    std::optional<std::string> scope;
    std::string token_endpoint_auth_method;
};

struct Legacy {
    std::optional<std::string> type;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> cwd;
    std::optional<std::string> url;
    std::map<std::string, std::string> headers;
    std::optional<std::string> protocolEra;
    std::optional<std::uint64_t> timeout;
    std::optional<LegacyOAuth> oauth;
    std::optional<std::string> tokenResource;
};

namespace json = core::json;

inline constexpr auto oauth_record = json::record<LegacyOAuth>(
    "struct LegacyOAuth", json::required("resource", &LegacyOAuth::resource, json::text),
    json::required("access_token", &LegacyOAuth::access_token, json::text),
    json::optional("refresh_token", &LegacyOAuth::refresh_token, json::text),
    json::optional("expires_at", &LegacyOAuth::expires_at, json::u64),
    json::required("client_id", &LegacyOAuth::client_id, json::text),
    json::optional("client_secret", &LegacyOAuth::client_secret, json::text),
    json::required("issuer", &LegacyOAuth::issuer, json::text),
    json::required("token_endpoint", &LegacyOAuth::token_endpoint, json::text),
    json::optional("scope", &LegacyOAuth::scope, json::text),
    json::required("token_endpoint_auth_method", &LegacyOAuth::token_endpoint_auth_method,
                   json::text));

// The old records as arrays must hold every field: an optional field may only be left out of
// the object form.
json::Read<LegacyOAuth> read_oauth(const json::Node& node, const json::Reader& reader);
json::Read<Legacy> read_legacy(const json::Node& node, const json::Reader& reader);

inline constexpr auto oauth_form =
    json::Custom<LegacyOAuth>{"struct LegacyOAuth", read_oauth, nullptr};

inline constexpr auto legacy_record =
    json::record<Legacy>("struct Legacy", json::optional("type", &Legacy::type, json::text),
                         json::optional("command", &Legacy::command, json::text),
                         json::defaulted("args", &Legacy::args, json::list(json::text)),
                         json::defaulted("env", &Legacy::env, json::map_of(json::text)),
                         json::optional("cwd", &Legacy::cwd, json::text),
                         json::optional("url", &Legacy::url, json::text),
                         json::defaulted("headers", &Legacy::headers, json::map_of(json::text)),
                         json::optional("protocolEra", &Legacy::protocolEra, json::text),
                         json::optional("timeout", &Legacy::timeout, json::u64),
                         json::optional("oauth", &Legacy::oauth, oauth_form),
                         json::optional("tokenResource", &Legacy::tokenResource, json::text));

inline constexpr auto legacy_form = json::Custom<Legacy>{"struct Legacy", read_legacy, nullptr};

// A command text cut into words by the rules of the Windows command line.
std::vector<std::string> split_command(std::string_view text);

// The new form of one old `config` text, or none when the row is to be left out.
std::optional<mcp::Stored> convert(std::string_view config);

// Schema steps, run inside the migration's transaction.
Result<void> settings(sqlite::Connection& db);
Result<void> mcp_servers(sqlite::Connection& db, const seal::Sealer& sealer);

}  // namespace local::schema::legacy
