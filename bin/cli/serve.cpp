#include "bin/cli/serve.hpp"

#include <charconv>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>

#include <fmt/format.h>

#include "bin/auth/fallback.hpp"
#include "bin/console/output.hpp"
#include "bin/serve/host.hpp"
#include "bin/serve/http/server.hpp"
#include "core/text.hpp"
#include "net/http_client.hpp"
#include "platform/env.hpp"
#include "platform/memory.hpp"
#include "platform/tcp.hpp"

namespace korvel {

namespace {

constexpr std::string_view token_variable = "KORVEL_SERVE_TOKEN";
// How long, in seconds, a worker whose session holds MCP servers or a browser waits for more
// input before it lets go of them; ten minutes unless set. Running jobs and terminals keep it.
constexpr std::string_view linger_variable = "KORVEL_SERVE_LINGER";
constexpr std::chrono::minutes default_linger{10};
// How long a session's worker waits for more input before it lets go of its thread, its tools
// and its claim; the next input starts a new one, so a thousand idle sessions hold nothing.
constexpr std::chrono::seconds worker_idle{2};
// How many pools of free memory the allocator keeps for the server's threads.
constexpr int memory_pools = 4;

// Read once and taken out of the environment, so that neither a tool process nor a reader of
// this process's start-up environment finds it. A token that no client could send (header
// values lose their blanks at the ends and hold no control characters) is refused rather than
// locking every client out; the token itself is never shown.
core::Result<std::optional<std::string>> take_token() {
    auto token = platform::env::take(token_variable);
    if (!token || core::text::is_blank(*token)) return std::nullopt;
    auto blank = [](char c) {
        return std::string_view(" \t\n\r\f\v").find(c) != std::string_view::npos;
    };
    if (blank(token->front()) || blank(token->back()))
        return core::fail(
            fmt::format("{} begins or ends with white space, which no client can send: remove it",
                        token_variable));
    for (char c : *token)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f)
            return core::fail(
                fmt::format("{} holds a control character, which no client can send: remove it",
                            token_variable));
    return token;
}

core::Result<std::chrono::milliseconds> take_linger() {
    auto text = platform::env::get(linger_variable);
    if (!text || core::text::is_blank(*text)) return default_linger;
    auto trimmed = core::text::trim(*text);
    std::uint32_t seconds = 0;
    auto [end, error] = std::from_chars(trimmed.data(), trimmed.data() + trimmed.size(), seconds);
    if (error != std::errc{} || end != trimmed.data() + trimmed.size())
        return core::fail(fmt::format("{} must be a whole number of seconds, not `{}`",
                                      linger_variable, core::text::escape_controls(*text)));
    return std::chrono::seconds(seconds);
}

}  // namespace

core::Result<void> serve_command(const Command::Serve& command) {
    if (auto listen = platform::tcp::parse_host_port(command.listen); !listen)
        return core::fail(
            fmt::format("invalid listen address `{}`: {}", command.listen, listen.error()));
    auto token = TRY(take_token());
    auto linger = TRY(take_linger());
    net::http::prepare();  // the sessions' providers and web tools
    // Sessions' workers come and go: with a pool of free memory for each, what an idle session
    // let go of would stay with the process.
    platform::memory::limit_pools(memory_pools);
    TRY_VOID(auth::fallback::ensure(std::nullopt));

    serve::worker::ToolOptions tools;
    if (!command.options.no_tools) tools.mcp_configs = command.options.mcp_configs;
    tools.system = command.options.system;
    tools.idle = worker_idle;
    tools.linger = linger;
    auto host = std::make_shared<serve::host::Host>(std::move(tools));

    bool guarded = token.has_value();
    auto server = serve::http::Server::bind(command.listen, std::move(host),
                                            {command.allowed_origins, std::move(token)});
    if (!server) return core::fail(std::move(server.error()));
    if (!server->is_loopback() && !guarded)
        return core::fail(
            "a listen address that is not loopback needs a bearer token: set KORVEL_SERVE_TOKEN");
    console::print_error(fmt::format("Serving sessions on http://{}\n", server->address()));
    server->run();
    return {};
}

}  // namespace korvel
