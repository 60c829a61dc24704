/*
 * Turns command-line options into a server record, stores it and, where the catalogue entry
 * supports OAuth, goes on to a login. `add` takes the transport from the URL, else from the
 * command, else from the catalogue entry of the same name. It saves before it offers the login,
 * because `auth::login` looks the server up in the store by name. An error while the record is
 * being built returns before `save`, so the store stays as it was.
 */
#include "bin/mcp/add.hpp"

#include <cstdio>
#include <system_error>

#include <fmt/format.h>

#include "bin/agent/store.hpp"
#include "bin/console/output.hpp"
#include "bin/console/prompt/prompt.hpp"
#include "bin/mcp/auth/login.hpp"
#include "bin/mcp/auth/oauth/url.hpp"
#include "bin/mcp/command_line.hpp"
#include "bin/mcp/wizard.hpp"
#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/mcp/catalog/catalog.hpp"

namespace korvel::mcp::add {

namespace {

namespace fs = std::filesystem;
using core::store::mcp::McpServer;
using core::store::mcp::McpTransport;
using core::store::mcp::ProtocolEra;

// The code points of UTF-8 text; a byte that begins no valid sequence stands for itself, which is
// neither white space nor a control character.
template <class Visit>
bool all_of_scalars(std::string_view text, Visit visit) {
    std::size_t at = 0;
    while (at < text.size()) {
        const auto lead = static_cast<unsigned char>(text[at]);
        // The high bits of the lead byte give the sequence length: 0xC3 >> 5 is 0x6, so two bytes.
        // A stray continuation byte such as 0x80 matches no row and gets 0.
        std::size_t length = lead < 0x80         ? 1
                             : lead >> 5 == 0x6  ? 2
                             : lead >> 4 == 0xE  ? 3
                             : lead >> 3 == 0x1E ? 4
                                                 : 0;
        char32_t c = length == 1   ? lead
                     : length == 2 ? lead & 0x1F
                     : length == 3 ? lead & 0x0F
                                   : lead & 0x07;
        // The size check comes first, so a sequence cut off by the end of the text is invalid and
        // the loop never reads past it.
        bool valid = length != 0 && at + length <= text.size();
        for (std::size_t i = 1; valid && i < length; ++i) {
            const auto next = static_cast<unsigned char>(text[at + i]);
            valid = (next & 0xC0) == 0x80;
            // Each continuation byte adds six bits: 0xC2 0xA0 starts as 0x02 and becomes 0x80 |
            // 0x20 = 0xA0, the no-break space.
            c = (c << 6) | (next & 0x3F);
        }
        // The length must be set back to 1 here; with 0 the scan would stay on this byte forever.
        if (!valid) {
            length = 1;
            c = 0xFFFD;
        }
        if (!visit(c)) return false;
        at += length;
    }
    return true;
}

// The empty test is needed because `all_of_scalars` is true for text without any code points.
bool plain(std::string_view text) {
    return !text.empty() && all_of_scalars(text, [](char32_t c) {
        const bool control = c <= 0x1F || (c >= 0x7F && c <= 0x9F);
        return !control && !core::text::is_white_space(c);
    });
}

}  // namespace

core::Result<std::string> name(std::string_view text) {
    if (!plain(text))
        return core::fail(
            "server names must be non-empty and contain no whitespace or control characters");
    return std::string(text);
}

core::Result<std::pair<std::string, std::string>> pair(std::string_view text) {
    const auto at = text.find('=');
    if (at == std::string_view::npos) return core::fail("expected NAME=VALUE");
    const auto key = text.substr(0, at);
    if (!plain(key))
        return core::fail(
            "names must be non-empty and contain no whitespace or control characters");
    // Later "=" signs belong to the value: `A=b=c` gives `A` and `b=c`, and `A=` gives an empty
    // value. The value itself is not checked.
    return std::pair{std::string(key), std::string(text.substr(at + 1))};
}

core::Result<McpTransport> http(std::string_view url, std::map<std::string, std::string> headers) {
    const auto trimmed = core::text::trim(url);
    if (trimmed.empty()) return core::fail("an HTTP MCP server needs a non-empty URL");
    // A placeholder may stand for the scheme or the host, so the text cannot be judged as a URL
    // yet.
    if (trimmed.find("${") == std::string_view::npos) {
        auto parsed = auth::oauth::Url::parse(trimmed);
        if (!parsed) return core::fail(fmt::format("invalid MCP server URL: {}", parsed.error()));
        if ((parsed->scheme() != "http" && parsed->scheme() != "https") || parsed->host().empty())
            return core::fail("an MCP server URL must use HTTP or HTTPS and include a host");
    }
    return McpTransport{McpTransport::Http{std::string(trimmed), std::move(headers)}};
}

core::Result<McpTransport> stdio(std::string_view command_line, std::optional<fs::path> cwd) {
    // `cwd` is lent to the parser first and moved into the transport afterwards; the order matters
    // because the move empties it of its path.
    auto parsed = TRY(command::parse(command_line, cwd));
    return McpTransport{
        McpTransport::Stdio{std::move(parsed.command), std::move(parsed.args), {}, std::move(cwd)}};
}

core::Result<void> save(const McpServer& server) {
    auto store = agent::shared_store();
    if (!store) return core::fail(store.error().message);
    auto created = (*store)->create_mcp_server(server);
    if (!created) return core::fail(created.error().message);
    // False means that the name is already taken, so the existing record is updated instead.
    if (!*created) {
        auto updated = (*store)->update_mcp_server(server.name, server);
        if (!updated) return core::fail(updated.error().message);
    }
    console::print(fmt::format("Saved MCP server `{}`\n", server.name));
    // Flushed so that the confirmation does not sit in the stdio buffer while a login that follows
    // waits for the user.
    std::fflush(stdout);
    return {};
}

namespace {

// A relative folder is taken from where the command runs, unless it names a variable that is
// expanded only when the server starts.
core::Result<fs::path> working_directory(const fs::path& cwd) {
    if (cwd.is_absolute()) return cwd;
    // Only a leading variable counts: `${ROOT}/x` is kept, since joining would put the current
    // folder in front of its value, while `sub/${X}` is joined.
    if (core::json::utf8::lossy(cwd.string()).starts_with("${")) return cwd;
    std::error_code error;
    auto here = fs::current_path(error);
    if (error)
        return core::fail(fmt::format("cannot resolve working directory: {}", error.message()));
    return here / cwd;
}

// With both a URL and a command given, the URL wins and the command, its arguments and its
// environment are ignored.
core::Result<McpTransport> transport(const Options& options, const std::string& name) {
    if (options.url) {
        std::map<std::string, std::string> headers;
        // Assignment lets the last of several headers with the same key win; the environment below
        // works the same way.
        for (const auto& [key, value] : options.header)
            headers[key] = value;
        return http(*options.url, std::move(headers));
    }
    if (options.command) {
        std::optional<fs::path> cwd;
        if (options.cwd) cwd = TRY(working_directory(*options.cwd));
        auto made = TRY(stdio(*options.command, std::move(cwd)));
        auto& local = std::get<McpTransport::Stdio>(made.kind);
        // Extra arguments follow those already in the command line: `run -x` with an extra `y`
        // passes `-x`, then `y`.
        local.args.insert(local.args.end(), options.args.begin(), options.args.end());
        for (const auto& [key, value] : options.env)
            local.env[key] = value;
        return made;
    }
    const auto* entry = ::mcp::catalog::Catalog::bundled().get(name);
    if (!entry)
        return core::fail(fmt::format(
            "`{}` is not in the catalog; give --url or --command, or find a server with `korvel "
            "mcp search`",
            name));
    return entry->server.transport;
}

// Unknown text is not an error here; it falls back to `Auto`.
ProtocolEra era(std::string_view text) {
    if (text == "legacy") return ProtocolEra::Legacy;
    if (text == "modern") return ProtocolEra::Modern;
    return ProtocolEra::Auto;
}

}  // namespace

core::Result<void> add(const Options& options) {
    if (!options.name) return wizard();
    const auto& name = *options.name;
    // The empty last field means a new record starts without a credential, so adding a server
    // again calls for a new login.
    McpServer server{name, TRY(transport(options, name)), era(options.protocol_era),
                     core::Duration::from_millis(static_cast<std::uint64_t>(options.timeout)),
                     std::nullopt};
    TRY_VOID(save(server));
    const auto* entry = ::mcp::catalog::Catalog::bundled().get(name);
    // The transports are compared because a user may give a catalogue name to a different URL or
    // command, to which the entry's OAuth support says nothing.
    if (!entry || !entry->supports_oauth || !(entry->server.transport == server.transport))
        return {};
    // The server is already saved here: a failed login is returned as an error but leaves the
    // record in place, and without a terminal the command only prints the hint and succeeds.
    if (console::prompt::is_interactive()) return auth::login(name, false);
    console::print_error(fmt::format("{} supports OAuth; log in with `korvel mcp auth {}`\n",
                                     entry->name, entry->identifier));
    return {};
}

}  // namespace korvel::mcp::add
