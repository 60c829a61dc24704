#include "bin/cli/dispatch.hpp"

#include "bin/auth/fallback.hpp"
#include "bin/auth/list.hpp"
#include "bin/auth/login.hpp"
#include "bin/auth/logout.hpp"
#include "bin/cli/serve.hpp"
#include "bin/doctor/doctor.hpp"
#include "bin/info/info.hpp"
#include "bin/interactive/interactive.hpp"
#include "bin/mcp/run.hpp"
#include "bin/mcp/serve/serve.hpp"
#include "bin/models/models.hpp"
#include "bin/provider/registry.hpp"
#include "bin/run/command.hpp"
#include "bin/sessions/latest.hpp"
#include "bin/update/command.hpp"
#include "extensions/browser/src/browser.hpp"
#include "extensions/termemu/registry.hpp"
#include "extensions/terminal/jobs.hpp"
#include "net/http_client.hpp"

namespace korvel {

namespace {

// `--no-tools` leaves the tool set out, MCP servers included.
interactive::Paths tool_options(const SessionOptions& options) {
    if (options.no_tools) return std::nullopt;
    return options.mcp_configs;
}

// The HTTP library is loaded at its first use (the provider's base URL is parsed with it), not
// on a thread of its own from here: while the loader maps it, every thread that the interface
// starts waits for the loader's lock (the first frame came 3 to 4 ms later).
core::Result<void> interactive_command(const Cli& cli) {
    if (cli.resume) {
        // The newest session is looked up first, so a directory without one fails at once.
        auto latest = TRY(sessions::latest());
        TRY_VOID(auth::fallback::ensure(std::nullopt));
        return interactive::resume(std::move(latest.session), tool_options(cli.options));
    }
    TRY_VOID(auth::fallback::ensure(cli.model));
    return interactive::start(cli.model, cli.options.system, tool_options(cli.options));
}

core::Result<void> session_command(const sessions::command::Arguments& arguments) {
    if (arguments.id && !arguments.remove && !arguments.title) net::http::prepare();
    return sessions::run(arguments, interactive::resume);
}

core::Result<void> auth_command(const std::optional<AuthCommand>& command) {
    net::http::prepare();  // logins verify keys and exchange codes
    if (!command) {
        TRY_VOID(auth::fallback::ensure(std::nullopt));
        return auth::list::list();
    }
    if (const auto* login = std::get_if<AuthCommand::Login>(&command->kind))
        return auth::login::login(login->provider, login->method);
    return auth::logout::logout(std::get<AuthCommand::Logout>(command->kind).provider);
}

core::Result<void> models_command(const std::optional<std::string>& provider) {
    net::http::prepare();
    if (!provider) TRY_VOID(auth::fallback::ensure(std::nullopt));
    return models::models(provider);
}

core::Result<void> mcp_command(const mcp::Command& command) {
    if (const auto* serve = std::get_if<mcp::Command::Serve>(&command.kind)) {
        net::http::prepare();  // the agent's providers and web tools
        return mcp::serve::serve(serve->options);
    }
    net::http::prepare();  // HTTP servers and their OAuth logins
    return mcp::run(command);
}

}  // namespace

core::Result<void> dispatch(const Cli& cli) {
    if (!cli.command) return interactive_command(cli);
    return std::visit(
        [&](const auto& command) -> core::Result<void> {
            using C = std::decay_t<decltype(command)>;
            if constexpr (std::is_same_v<C, Command::Session>)
                return session_command(command.arguments);
            else if constexpr (std::is_same_v<C, Command::Providers>) {
                models::providers();
                return {};
            } else if constexpr (std::is_same_v<C, Command::Models>)
                return models_command(command.provider);
            else if constexpr (std::is_same_v<C, Command::Auth>)
                return auth_command(command.command);
            else if constexpr (std::is_same_v<C, Command::Mcp>)
                return mcp_command(command.command);
            else if constexpr (std::is_same_v<C, Command::Run>) {
                net::http::prepare();
                return run::run(command);
            } else if constexpr (std::is_same_v<C, Command::Serve>)
                return serve_command(command);
            else if constexpr (std::is_same_v<C, Command::Update>)
                return update::run(command.options);
            else if constexpr (std::is_same_v<C, Command::Info>)
                return info::run();
            else {
                static_assert(std::is_same_v<C, Command::Doctor>);
                return doctor::run();
            }
        },
        cli.command->kind);
}

void shutdown_tool_resources() {
    // In this order: the terminal tools' background jobs, the emulated terminals, the browsers.
    terminal::jobs::shutdown();
    termemu::registry::shutdown();
    browser::browser::shutdown();
}

}  // namespace korvel
