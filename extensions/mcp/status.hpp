#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "core/mcp_server.hpp"
#include "core/variant.hpp"

// What the MCP client reports about each configured server.
namespace mcp::status {

enum class TransportKind { Stdio, Http };

// "stdio" or "http".
std::string_view display(TransportKind kind);

// One tool of a connected server: the name the model sees it under, and its description.
struct ServerTool {
    std::string name;
    std::string description;
};

struct Outcome {
    struct Connected {
        std::string protocol_version;
        std::vector<ServerTool> tools;  // in listing order, without refused definitions
        bool resources = false;         // the server declares the resources capability
    };
    struct Failed {
        std::string message;
    };
    // The connection failed with HTTP 401 or 403.
    struct AuthenticationRequired {
        std::string message;
    };
    using Kind = std::variant<Connected, Failed, AuthenticationRequired>;
    Kind kind;

    template <core::KindOf<Outcome, Kind> T>
    Outcome(T&& kind) : kind(std::forward<T>(kind)) {}
};

// The outcome of connecting one configured server.
struct ServerStatus {
    std::string name;
    TransportKind transport;
    Outcome outcome;

    // The status of `server`, named and typed after its record.
    ServerStatus(const core::store::mcp::McpServer& server, Outcome outcome);
};

// A problem with one configured server.
struct Warning {
    std::string server;
    std::string message;

    std::string display() const;
};

}  // namespace mcp::status
