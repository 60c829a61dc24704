/*
 * Describes a saved MCP server as plain values: how it is reached, its protocol era, its timeout
 * and an optional credential. Transport and credential are variants, so a server has exactly one
 * kind of transport and at most one kind of credential. Equality goes through all members down to
 * the tokens, so a renewed token makes two records differ.
 */
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/duration.hpp"
#include "core/time.hpp"
#include "core/variant.hpp"

namespace core::store::mcp {

struct McpTransport {
    struct Stdio {
        std::string command;
        std::vector<std::string> args;
        // Being a map, it compares equal whatever order the entries were added in, while the order
        // of `args` counts.
        std::map<std::string, std::string> env;
        std::optional<std::filesystem::path> cwd;
        friend bool operator==(const Stdio&, const Stdio&) = default;
    };
    struct Http {
        std::string url;
        std::map<std::string, std::string> headers;
        friend bool operator==(const Http&, const Http&) = default;
    };
    using Kind = std::variant<Stdio, Http>;
    Kind kind;

    // Not explicit, so a Stdio or Http converts to a transport by itself. It also removes the
    // default constructor, so an McpServer cannot be created without naming its transport.
    template <KindOf<McpTransport, Kind> T>
    McpTransport(T&& kind) : kind(std::forward<T>(kind)) {}
    friend bool operator==(const McpTransport&, const McpTransport&) = default;
};

struct McpOAuth {
    std::string resource;
    std::string access_token;
    std::optional<std::string> refresh_token;
    std::optional<Time> expires_at;
    std::string client_id;
    std::optional<std::string> client_secret;
    std::string issuer;
    std::string token_endpoint;
    std::optional<std::string> scope;
    std::string token_endpoint_auth_method;
    friend bool operator==(const McpOAuth&, const McpOAuth&) = default;
};

struct McpCredential {
    struct Bearer {
        std::string resource;
        std::string token;
        friend bool operator==(const Bearer&, const Bearer&) = default;
    };
    using Kind = std::variant<Bearer, McpOAuth>;
    Kind kind;

    template <KindOf<McpCredential, Kind> T>
    McpCredential(T&& kind) : kind(std::forward<T>(kind)) {}
    friend bool operator==(const McpCredential&, const McpCredential&) = default;
};

enum class ProtocolEra { Auto, Legacy, Modern };

// A saved MCP server; `name` is unique among saved servers.
struct McpServer {
    std::string name;
    McpTransport transport;
    ProtocolEra protocol_era = ProtocolEra::Auto;
    Duration timeout;  // stored in milliseconds
    std::optional<McpCredential> credential;
    friend bool operator==(const McpServer&, const McpServer&) = default;
};

}  // namespace core::store::mcp
