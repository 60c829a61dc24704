#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "bin/agent/loop.hpp"
#include "core/variant.hpp"

// Which tools a toggle names, where a tool comes from, and running with only the enabled tools.
namespace korvel::tools::toggles {

// Where a tool comes from: its extension and, for tools of the MCP extension, its server.
struct Origin {
    std::string extension;
    std::optional<std::string> server;

    friend bool operator==(const Origin&, const Origin&) = default;
};

// What one toggle names: a tool, every tool of an extension (`extension:<name>`) or every tool
// of an MCP server (`mcp:<server>`).
struct Target {
    struct Tool {
        std::string name;
        friend bool operator==(const Tool&, const Tool&) = default;
    };
    struct Extension {
        std::string name;
        friend bool operator==(const Extension&, const Extension&) = default;
    };
    struct Server {
        std::string name;
        friend bool operator==(const Server&, const Server&) = default;
    };
    using Kind = std::variant<Tool, Extension, Server>;
    Kind kind;

    template <core::KindOf<Target, Kind> T>
    Target(T&& kind) : kind(std::forward<T>(kind)) {}

    // Never fails: a text without a known prefix names a tool.
    static Target parse(std::string_view text);
    bool covers(std::string_view tool, const Origin* origin) const;

    friend bool operator==(const Target&, const Target&) = default;
};

// The server name as it begins the names of its tools: ASCII letters, digits and `-` kept,
// every other character `_`.
std::string exposed(std::string_view server);

// The configured server whose tools include `tool`, for tools of the "mcp" extension: the
// longest matching name, the later one between equally long names.
const std::string* server(std::string_view extension, std::string_view tool,
                          const std::vector<std::string>& servers);

// "mcp · {server}" for a server's tool, else the extension's name.
std::string group(std::string_view extension, std::string_view tool,
                  const std::vector<std::string>& servers);

// The extension targets, then the server targets, that cover at least one of the tools.
std::vector<Target> groups(const std::vector<std::string>& names,
                           const std::map<std::string, Origin>& origins);

// The tools split by availability, each remembering its position.
struct Split {
    agent::Tools enabled;
    std::vector<std::size_t> enabled_at;
    agent::Tools held;
    std::vector<std::size_t> held_at;
};
Split split(agent::Tools tools, const std::set<std::string>& unavailable);
// The tools of both sides back in their former positions.
agent::Tools merge(Split split);

// Runs `body` with only the tools not named in `unavailable`, in their order; afterwards every
// tool is back in `tools` at its former position, also when the body throws.
template <class Body>
decltype(auto) with_enabled(agent::Tools& tools, const std::set<std::string>& unavailable,
                            Body&& body) {
    struct Restore {
        agent::Tools& tools;
        Split split;
        ~Restore() { tools = merge(std::move(split)); }
    } restore{tools, split(std::exchange(tools, {}), unavailable)};
    return std::forward<Body>(body)(std::as_const(restore.split.enabled));
}

}  // namespace korvel::tools::toggles
