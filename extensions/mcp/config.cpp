#include "extensions/mcp/config.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "platform/file_io.hpp"

namespace mcp::config {

namespace {

namespace json = core::json;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;

constexpr std::uint64_t default_timeout_ms = 60'000;

// One entry of "mcpServers" as written; `into_server` checks it.
struct RawServer {
    std::optional<std::string> type;
    std::optional<std::string> command;
    std::vector<std::string> args;
    std::map<std::string, std::string> env;
    std::optional<std::string> cwd;
    std::optional<std::string> url;
    std::map<std::string, std::string> headers;
    ProtocolEra protocol_era = ProtocolEra::Auto;
    std::optional<std::uint64_t> timeout;
};

struct RawConfig {
    std::map<std::string, RawServer> servers;  // by name, in byte order
};

constexpr auto era_form =
    json::names<ProtocolEra>("enum RawProtocolEra", "auto", "legacy", "modern");

constexpr auto server_form = json::record<RawServer>(
    "struct RawServer", json::optional("type", &RawServer::type, json::text),
    json::optional("command", &RawServer::command, json::text),
    json::defaulted("args", &RawServer::args, json::list(json::text)),
    json::defaulted("env", &RawServer::env, json::map_of(json::text)),
    json::optional("cwd", &RawServer::cwd, json::text),
    json::optional("url", &RawServer::url, json::text),
    json::defaulted("headers", &RawServer::headers, json::map_of(json::text)),
    json::defaulted("protocolEra", &RawServer::protocol_era, era_form),
    json::optional("timeout", &RawServer::timeout, json::u64));

constexpr auto config_form = json::record<RawConfig>(
    "struct RawConfig",
    json::defaulted("mcpServers", &RawConfig::servers, json::map_of(server_form)));

bool is_http_type(std::string_view type) {
    return type == "http" || type == "streamableHttp" || type == "streamable-http";
}

std::expected<McpServer, std::string> into_server(std::string name, RawServer raw) {
    bool http = false;
    if (!raw.type) {
        if (raw.command) {
            if (raw.url) return std::unexpected("a stdio MCP server cannot have a `url`");
        } else if (raw.url) {
            http = true;
        } else {
            return std::unexpected("an MCP server needs a `command` or a `url`");
        }
    } else if (*raw.type == "stdio") {
        if (raw.url) return std::unexpected("a stdio MCP server cannot have a `url`");
        if (!raw.command) return std::unexpected("a stdio MCP server needs a `command`");
    } else if (is_http_type(*raw.type)) {
        if (raw.command) return std::unexpected("an HTTP MCP server cannot have a `command`");
        if (!raw.url) return std::unexpected("an HTTP MCP server needs a `url`");
        http = true;
    } else if (*raw.type == "sse") {
        return std::unexpected(
            "the deprecated HTTP+SSE transport is not supported; use a Streamable HTTP endpoint");
    } else {
        return std::unexpected(fmt::format("unknown MCP server type `{}`", *raw.type));
    }

    McpTransport transport =
        http ? McpTransport(McpTransport::Http{std::move(*raw.url), std::move(raw.headers)})
             : McpTransport(McpTransport::Stdio{
                   std::move(*raw.command), std::move(raw.args), std::move(raw.env),
                   raw.cwd ? std::optional<std::filesystem::path>(*raw.cwd) : std::nullopt});
    if (raw.timeout == 0u) return std::unexpected("`timeout` must be greater than zero");
    auto timeout = core::Duration::from_millis(raw.timeout.value_or(default_timeout_ms));
    return McpServer{std::move(name), std::move(transport), raw.protocol_era, timeout,
                     std::nullopt};
}

std::string os_error(std::error_code code) {
    return fmt::format("{} (os error {})", code.message(), code.value());
}

std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    auto opened = platform::file_io::Reader::open(path);
    if (!opened) return std::unexpected(os_error(opened.error()));
    if (!*opened) {
        auto kind = platform::file_io::metadata(path, true);
        if (kind && kind->kind == platform::file_io::Kind::Directory)
            return std::unexpected(os_error(std::make_error_code(std::errc::is_a_directory)));
        return std::unexpected("not a regular file");
    }
    auto text = (*opened)->read_all();
    if (!text) return std::unexpected(os_error(text.error()));
    if (!json::utf8::valid(*text)) return std::unexpected("stream did not contain valid UTF-8");
    return std::move(*text);
}

}  // namespace

std::expected<Config, error::Error> Config::load(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (!text)
        return std::unexpected(error::Error{
            fmt::format("failed to read MCP config `{}`: {}", path.string(), text.error())});
    auto config = from_str(*text);
    if (!config)
        return std::unexpected(error::Error{
            fmt::format("invalid MCP config `{}`: {}", path.string(), config.error().message)});
    return config;
}

std::expected<Config, error::Error> Config::from_str(std::string_view text) {
    auto raw = json::read_text(config_form, text);
    if (!raw) return std::unexpected(error::Error{raw.error().render()});
    Config config;
    for (auto& [name, entry] : raw->servers) {
        auto server = into_server(name, std::move(entry));
        if (!server)
            return std::unexpected(
                error::Error{fmt::format("MCP server `{}`: {}", name, server.error())});
        config.servers_.push_back(std::move(*server));  // the map already sorts by name
    }
    return config;
}

Config Config::from_iter(std::vector<McpServer> servers) {
    Config config;
    for (auto& server : servers)
        config.insert(std::move(server));
    return config;
}

void Config::insert(McpServer server) {
    auto at = std::lower_bound(
        servers_.begin(), servers_.end(), server.name,
        [](const McpServer& existing, const std::string& name) { return existing.name < name; });
    if (at != servers_.end() && at->name == server.name)
        *at = std::move(server);
    else
        servers_.insert(at, std::move(server));
}

void Config::extend(const Config& other) {
    for (const auto& server : other.servers_)
        insert(server);
}

const McpServer* Config::get(std::string_view name) const {
    auto at = std::lower_bound(
        servers_.begin(), servers_.end(), name,
        [](const McpServer& existing, std::string_view name) { return existing.name < name; });
    return at != servers_.end() && at->name == name ? &*at : nullptr;
}

}  // namespace mcp::config
