/*
 * Turns the JSON text of an MCP configuration into a list of checked servers, and replaces
 * environment references in their transports on request. `Config::load` reads a file and hands its
 * text to `from_str`, which parses it through the forms into `RawConfig` and passes each
 * `RawServer` to `into_server`; the forms judge the shape of the JSON, `into_server` the rules
 * between members. `servers_` stays sorted by name with each name once, which the binary searches
 * in `insert` and `get` rely on. Parsing leaves `${...}` references as written: `expanded` makes a
 * copy with the values filled in, and the stored transport keeps the references.
 */
#include "extensions/mcp/config.hpp"

#include <algorithm>
#include <cstdint>
#include <map>
#include <optional>

#include <fmt/format.h>

#include "core/json/read.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "platform/env.hpp"
#include "platform/file_io.hpp"

namespace mcp::config {

namespace {

namespace json = core::json;
using core::store::mcp::ProtocolEra;

// Applied by `into_server` when an entry has no `timeout`.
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
    // Stays optional so that `into_server` can tell a missing timeout, which gets the default,
    // from an explicit 0, which it rejects.
    std::optional<std::uint64_t> timeout;
};

struct RawConfig {
    std::map<std::string, RawServer> servers;  // by name, in byte order
};

// What a fault says of a value that may be a secret: its kind, never the value.
std::string_view kind_only(const json::Node& node) {
    switch (node.kind) {
        case json::Node::Kind::Null:
            return "null";
        case json::Node::Kind::Bool:
            return "boolean";
        case json::Node::Kind::Unsigned:
        case json::Node::Kind::Signed:
            return "integer";
        case json::Node::Kind::Float:
            return "floating point";
        case json::Node::Kind::String:
            return "string";
        case json::Node::Kind::Array:
            return "sequence";
        case json::Node::Kind::Object:
            return "map";
        // `hidden_type` reports a broken node as a syntax fault before it asks for a kind, so the
        // general word below is only a fallback.
        case json::Node::Kind::Broken:
            break;
    }
    return "value";
}

// Builds the type fault for a node from its kind alone, so the text of the node cannot reach the
// message. With `what` it also says where the value stood: a number under `env` member `A` gives
// "invalid type: integer, expected a string for the `env` member `A`".
json::Fault hidden_type(const json::Node& node, const json::Reader& reader,
                        std::string_view expected, std::string_view what = "") {
    // A broken node has no type to complain about, so the reader's own syntax fault is passed on
    // instead.
    if (node.kind == json::Node::Kind::Broken) return reader.syntax();
    // placed as the reader places its own type faults: containers at their start
    bool container = node.kind == json::Node::Kind::Array || node.kind == json::Node::Kind::Object;
    return reader.fault(
        fmt::format("invalid type: {}, expected {}{}", kind_only(node), expected, what),
        container ? node.start : node.end);
}

json::Read<std::string> read_hidden_text(const json::Node& node, const json::Reader& reader) {
    if (node.kind == json::Node::Kind::String) return node.text;
    return std::unexpected(hidden_type(node, reader, "a string"));
}

// Only faults hide the value; writing puts it out like any other text.
void write_text(const std::string& value, json::Writer& writer) {
    json::text.write(value, writer);
}

// A string that may be a secret (an argument).
constexpr json::Custom<std::string> hidden_text{"a string", read_hidden_text, write_text};

using Texts = std::map<std::string, std::string>;

// The members of `env` or `headers`, whose values may be secrets: a fault names the member and
// the kind of its value, never the value.
json::Read<Texts> read_secrets(const json::Node& node, const json::Reader& reader,
                               std::string_view member) {
    if (node.kind != json::Node::Kind::Object)
        return std::unexpected(hidden_type(node, reader, "a map"));
    Texts values;
    for (const json::Member& item : node.members) {
        if (item.value.kind != json::Node::Kind::String)
            return std::unexpected(hidden_type(item.value, reader.member(item.key), "a string",
                                               fmt::format(" for the `{}` member `{}`", member,
                                                           core::text::escape_controls(item.key))));
        // A key given twice keeps its last value.
        values.insert_or_assign(item.key, item.value.text);
    }
    // Checked after the loop, so a member of the wrong type is reported before the syntax fault of
    // an object that was cut short.
    if (!node.complete) return std::unexpected(reader.syntax());
    return values;
}

// Binds the member name used in the fault text, because the reader function of a `Custom` form
// receives only the node and the reader.
json::Read<Texts> read_env(const json::Node& node, const json::Reader& reader) {
    return read_secrets(node, reader, "env");
}

json::Read<Texts> read_headers(const json::Node& node, const json::Reader& reader) {
    return read_secrets(node, reader, "headers");
}

void write_texts(const Texts& values, json::Writer& writer) {
    json::map_of(json::text).write(values, writer);
}

constexpr json::Custom<Texts> env_form{"a map", read_env, write_texts};
constexpr json::Custom<Texts> headers_form{"a map", read_headers, write_texts};

constexpr auto era_form =
    json::names<ProtocolEra>("enum RawProtocolEra", "auto", "legacy", "modern");

constexpr auto server_form = json::record<RawServer>(
    "struct RawServer", json::optional("type", &RawServer::type, json::text),
    json::optional("command", &RawServer::command, json::text),
    json::defaulted("args", &RawServer::args, json::list(hidden_text)),
    json::defaulted("env", &RawServer::env, env_form),
    json::optional("cwd", &RawServer::cwd, json::text),
    json::optional("url", &RawServer::url, json::text),
    json::defaulted("headers", &RawServer::headers, headers_form),
    json::defaulted("protocolEra", &RawServer::protocol_era, era_form),
    json::optional("timeout", &RawServer::timeout, json::u64));

constexpr auto config_form = json::record<RawConfig>(
    "struct RawConfig",
    json::defaulted("mcpServers", &RawConfig::servers, json::map_of(server_form)));

bool is_http_type(std::string_view type) {
    return type == "http" || type == "streamableHttp" || type == "streamable-http";
}

// Decides between the two transports and checks that the entry fits the choice. Without a `type`
// the members decide: a `command` means stdio, a lone `url` means HTTP, and both or neither is an
// error. With a `type`, the member of the other transport is refused and its own is required. The
// error text leaves out the server name, which `from_str` puts in front.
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
        return std::unexpected(
            fmt::format("unknown MCP server type `{}`", core::text::escape_controls(*raw.type)));
    }

    // The checks above guarantee that `url` is set when `http` is true and `command` when it is
    // false, so both dereferences rest on them. A new branch above has to keep that guarantee.
    McpTransport transport =
        http ? McpTransport(McpTransport::Http{std::move(*raw.url), std::move(raw.headers)})
             : McpTransport(McpTransport::Stdio{
                   std::move(*raw.command), std::move(raw.args), std::move(raw.env),
                   raw.cwd ? std::optional<std::filesystem::path>(*raw.cwd) : std::nullopt});
    // An empty optional does not compare equal to 0, so a missing timeout passes here and takes
    // the default on the next line.
    if (raw.timeout == 0u) return std::unexpected("`timeout` must be greater than zero");
    auto timeout = core::Duration::from_millis(raw.timeout.value_or(default_timeout_ms));
    return McpServer{std::move(name), std::move(transport), raw.protocol_era, timeout,
                     std::nullopt};
}

std::unexpected<error::Error> config_error(std::string message) {
    return std::unexpected(error::Error(error::Error::Config{std::move(message)}));
}

// Reads the whole file as UTF-8 text. The error is only the reason; `Config::load` adds the path.
std::expected<std::string, std::string> read_text(const std::filesystem::path& path) {
    auto opened = platform::file_io::Reader::open(path);
    if (!opened) return std::unexpected(error::os_text(opened.error()));
    // Opening succeeded but gave no reader. The metadata is asked for just to give a directory the
    // system's own error text; whatever else ends up here, including a failed metadata call, is
    // called "not a regular file".
    if (!*opened) {
        auto kind = platform::file_io::metadata(path, true);
        if (kind && kind->kind == platform::file_io::Kind::Directory)
            return std::unexpected(error::os_text(std::make_error_code(std::errc::is_a_directory)));
        return std::unexpected("not a regular file");
    }
    auto text = (*opened)->read_all();
    if (!text) return std::unexpected(error::os_text(text.error()));
    if (!json::utf8::valid(*text)) return std::unexpected("stream did not contain valid UTF-8");
    return std::move(*text);
}

bool is_ascii_letter(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Accepts an ASCII letter or underscore followed by letters, digits or underscores: `_A1` passes,
// `1A`, `A-B` and the empty name do not. The character tests are written out, so the locale has no
// influence.
bool is_variable_name(std::string_view name) {
    if (name.empty() || (!is_ascii_letter(name[0]) && name[0] != '_')) return false;
    for (char c : name)
        if (!is_ascii_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
    return true;
}

// The value of a variable that is set to valid UTF-8.
std::optional<std::string> variable(std::string_view name) {
    auto value = platform::env::get(name);
    // A value that is not valid UTF-8 counts as unset, so `expand` uses the default or fails
    // instead of inserting broken text.
    if (value && !json::utf8::valid(*value)) return std::nullopt;
    return value;
}

}  // namespace

// Wraps both failures, reading and parsing, in a message with the path. The parse error is
// flattened to its display text and becomes part of a new config error.
std::expected<Config, error::Error> Config::load(const std::filesystem::path& path) {
    auto text = read_text(path);
    if (!text)
        return config_error(
            fmt::format("failed to read MCP config `{}`: {}", path.string(), text.error()));
    auto config = from_str(*text);
    if (!config)
        return config_error(
            fmt::format("invalid MCP config `{}`: {}", path.string(), config.error().display()));
    return config;
}

std::expected<Config, error::Error> Config::from_str(std::string_view text) {
    // Strings in the wrong place are not quoted: `env` and `headers` values may be secrets.
    auto raw = json::read_text(config_form, text, json::Reader::Strings::Hidden);
    if (!raw) return config_error(raw.error().render());
    Config config;
    // The first entry that fails ends the load, so a caller gets either every server or an error,
    // never a partial list.
    for (auto& [name, entry] : raw->servers) {
        // The name is copied, not moved, because the error message below still needs it.
        auto server = into_server(name, std::move(entry));
        if (!server)
            return config_error(fmt::format("MCP server `{}`: {}",
                                            core::text::escape_controls(name), server.error()));
        config.servers_.push_back(std::move(*server));  // the map already sorts by name
    }
    return config;
}

// Goes through `insert`, so the input may be in any order, and of two servers with the same name
// the later one stays.
Config Config::from_iter(std::vector<McpServer> servers) {
    Config config;
    for (auto& server : servers)
        config.insert(std::move(server));
    return config;
}

// Finds the first server whose name is not less than the new one. That is either the server to
// replace or the position that keeps the list sorted: with `a` and `c` present, `b` goes in before
// `c`.
void Config::insert(McpServer server) {
    auto at = std::lower_bound(
        servers_.begin(), servers_.end(), server.name,
        [](const McpServer& existing, const std::string& name) { return existing.name < name; });
    if (at != servers_.end() && at->name == server.name)
        *at = std::move(server);
    else
        servers_.insert(at, std::move(server));
}

// Servers of `other` win over those of the same name already here, so the order in which
// configurations are merged sets their precedence.
void Config::extend(const Config& other) {
    for (const auto& server : other.servers_)
        insert(server);
}

// Gives null for an unknown name. The pointer refers to an element of `servers_`, so a later
// `insert` or `extend` may leave it dangling.
const McpServer* Config::get(std::string_view name) const {
    auto at = std::lower_bound(
        servers_.begin(), servers_.end(), name,
        [](const McpServer& existing, std::string_view name) { return existing.name < name; });
    return at != servers_.end() && at->name == name ? &*at : nullptr;
}

// Walks the text from left to right, appending to `out` and cutting the handled part off the front
// of `text`. With `B` unset, `x${B:-1}y` appends `x`, then the default `1`, and the loop ends with
// `y` left for the final append. Inserted values go straight to `out`, which is never searched, so
// a value that itself contains `${B}` stays as it is.
std::expected<std::string, error::Error> expand(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    while (true) {
        auto open = text.find("${");
        if (open == std::string_view::npos) break;
        out += text.substr(0, open);
        // The first `}` closes the reference, so a default cannot contain one: in `${A:-{x}}` the
        // default is `{x` and the last `}` is ordinary text.
        auto close = text.find('}', open + 2);
        // A reference that is never closed is no error: the text from its `${` on is kept as
        // written.
        if (close == std::string_view::npos) {
            text.remove_prefix(open);
            break;
        }
        std::string_view reference = text.substr(open + 2, close - open - 2);
        std::string_view name = reference;
        std::optional<std::string_view> fallback;
        // Splits at the first `:-`, so the default of `${A:-b:-c}` is `b:-c`. `${A:-}` has an
        // empty default, which still counts as one and keeps an unset variable from failing.
        if (auto dash = reference.find(":-"); dash != std::string_view::npos) {
            name = reference.substr(0, dash);
            fallback = reference.substr(dash + 2);
        }
        // Something that is no variable name, such as `${1X}` or `${}`, is copied through with its
        // braces, even when it carries a default.
        if (!is_variable_name(name)) {
            out += text.substr(open, close + 1 - open);
        } else if (auto value = variable(name); value && !(fallback && value->empty())) {
            // An empty value gets here only without a default and then inserts nothing; with a
            // default the condition above sends it on to the next branch.
            out += *value;
        } else if (fallback) {
            out += *fallback;
        } else {
            return config_error(fmt::format("environment variable `{}` is not set", name));
        }
        text.remove_prefix(close + 1);
    }
    out += text;
    return out;
}

// Builds a new transport and leaves the given one untouched, so the stored configuration keeps its
// references and each call sees the environment as it is then.
std::expected<McpTransport, error::Error> expanded(const McpTransport& transport) {
    if (const auto* http = std::get_if<McpTransport::Http>(&transport.kind)) {
        McpTransport::Http copy{TRY(expand(http->url)), {}};
        for (const auto& [name, value] : http->headers)
            copy.headers.emplace(name, TRY(expand(value)));
        return copy;
    }
    const auto& stdio = std::get<McpTransport::Stdio>(transport.kind);
    McpTransport::Stdio copy{TRY(expand(stdio.command)), {}, {}, std::nullopt};
    for (const auto& arg : stdio.args)
        copy.args.push_back(TRY(expand(arg)));
    for (const auto& [name, value] : stdio.env)
        copy.env.emplace(name, TRY(expand(value)));
    // The path takes a round trip through a string because `expand` works on text. Without a `cwd`
    // the copy has none either.
    if (stdio.cwd) copy.cwd = std::filesystem::path(TRY(expand(stdio.cwd->string())));
    return copy;
}

}  // namespace mcp::config
