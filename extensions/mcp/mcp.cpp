/*
 * Connects the configured servers side by side, records how each one fared, and offers what they
 * provide as one extension. Discovery runs on pool threads, but its results are gathered by index
 * and then handled one after another in configuration order, so tool names and statuses do not
 * depend on which server answers first. A server that fails adds a status and a warning and leaves
 * the others untouched. The finished state is then only read, to answer questions about a server
 * or to build the extension.
 */
#include "extensions/mcp/mcp.hpp"

#include <algorithm>
#include <exception>
#include <optional>
#include <set>
#include <system_error>

#include <fmt/format.h>

#include "extensions/mcp/clients.hpp"
#include "extensions/mcp/commands/servers.hpp"
#include "extensions/mcp/discovery.hpp"
#include "extensions/mcp/prompt.hpp"
#include "extensions/mcp/sync/pool.hpp"
#include "extensions/mcp/tools/resources/list.hpp"
#include "extensions/mcp/tools/resources/read_resource.hpp"

namespace mcp {

namespace {

using Result = std::expected<discovery::Discovered, error::Error>;

// The tools that one server may offer: far more than any real server lists, and few enough that
// every request can carry them all.
constexpr std::size_t max_server_tools = 1000;

// Fills a slot whose discovery threw, and also any slot left empty, such as that of a server left
// out.
error::Error panicked() {
    return error::Error::Protocol{"connection thread panicked"};
}

// The servers, but those named in `left_out`, are connected on a bounded pool of connection
// threads; when no thread can start, every server fails.
std::vector<Result> discover_all(const config::Config& config, const client::Opener& opener,
                                 const std::set<std::string>& left_out) {
    const auto& servers = config.servers();
    // One slot per server, sized before the threads start: each callback writes only the slot of
    // its own index, so the slots need no lock.
    std::vector<std::optional<Result>> results(servers.size());
    const auto options = config.options();
    sync::for_each(
        servers.size(), sync::pool_size,
        [&](std::size_t i) {
            if (left_out.contains(servers[i].name)) return;
            try {
                // An exception from one server's discovery becomes that server's error, and the
                // other servers keep their results.
                results[i] = discovery::discover(servers[i], options, opener);
            } catch (const std::exception&) {
                results[i] = std::unexpected(panicked());
            }
        },
        [&](std::size_t i, const std::system_error& failure) {
            results[i] = std::unexpected(error::Error::Io{
                failure.code(),
                fmt::format("cannot start a connection thread: {}", failure.code().message())});
        });
    std::vector<Result> ordered;
    ordered.reserve(servers.size());
    // Empty slots get a placeholder instead of being dropped, because connect pairs result i with
    // server i.
    for (auto& result : results)
        ordered.push_back(result ? std::move(*result) : std::unexpected(panicked()));
    return ordered;
}

bool needs_authentication(const error::Error& error) {
    const auto* status = std::get_if<error::Error::Status>(&error.kind);
    // Only an HTTP answer of 401 or 403 counts; a JSON-RPC error or a timeout is reported as a
    // plain failure.
    return status && (status->status == 401 || status->status == 403);
}

}  // namespace

Mcp::Connected Mcp::connect(const config::Config& config, const std::set<std::string>& reserved,
                            const std::vector<Skipped>& skipped, const client::Opener& opener) {
    // A skipped server stands in for a configured one of its name, as the workspace's file
    // comes after the saved servers: one status per name.
    std::set<std::string> replaced;
    // Worked out before discovery, so that a replaced server is never started. A skipped name that
    // is not configured stays out of the set but still gets its status below.
    for (const auto& entry : skipped)
        if (config.get(entry.server.name)) replaced.insert(entry.server.name);
    auto results = discover_all(config, opener, replaced);
    auto mcp = std::make_shared<Mcp>();
    auto group = std::make_shared<clients::Group>();
    tools::server::TakenNames taken{reserved, {}};
    // Taken before any server's tool is named, whether or not a server turns out to offer
    // resources.
    taken.names.insert({"mcp_list_resources", "mcp_list_resource_templates", "mcp_read_resource"});
    std::vector<tools::resources::Server> resources;

    for (std::size_t i = 0; i < results.size(); ++i) {
        const auto& server = config.servers()[i];
        // The slot of a replaced server holds only the placeholder error; without this check the
        // name would get a second, misleading status.
        if (replaced.contains(server.name)) continue;
        if (!results[i]) {
            const auto& error = results[i].error();
            std::string message = error.display();
            if (needs_authentication(error))
                mcp->statuses_.emplace_back(server,
                                            status::Outcome::AuthenticationRequired{message});
            else
                mcp->statuses_.emplace_back(server, status::Outcome::Failed{message});
            mcp->warnings_.push_back({server.name, fmt::format("connection failed: {}", message)});
            continue;
        }
        // Only the client is moved out of the result; its tool list is still read below.
        auto client = clients::Group::share(group, std::move(results[i]->client));
        bool offers_resources = client->supports("resources");
        if (offers_resources) resources.push_back({server.name, client});
        bool mirrors = client->mirrors_headers();
        std::vector<status::ServerTool> listed;
        for (const auto& item : results[i]->tools) {
            // The limit counts accepted tools, so refused definitions use up none of it. It is
            // tested only when another item follows: exactly 1000 tools give no warning, while
            // 1001 valid ones keep the first 1000 and warn once.
            if (listed.size() == max_server_tools) {
                mcp->warnings_.push_back(
                    {server.name,
                     fmt::format("lists {} tools, more than the {} that one server may offer: "
                                 "the rest were left out",
                                 results[i]->tools.size(), max_server_tools)});
                break;
            }
            auto definition = tools::server::Definition::parse(item, mirrors);
            // A definition that cannot be used costs the server that one tool, not its connection.
            if (!definition) {
                mcp->warnings_.push_back({server.name, definition.error().message()});
                continue;
            }
            // The same `taken` serves all servers, so a name is chosen with the reserved names in
            // view and not just this server's own.
            std::string name = tools::server::exposed_name(server.name, definition->name, taken);
            // Name and description are copied here, before both are moved into the tool below.
            listed.push_back({name, definition->description});
            mcp->tools_.push_back(std::make_shared<tools::server::McpTool>(
                client, server.name,
                std::make_shared<const tools::server::Definition>(std::move(*definition)),
                std::move(name)));
        }
        mcp->statuses_.emplace_back(
            server, status::Outcome::Connected{client->protocol_version(), std::move(listed),
                                               offers_resources});
    }
    for (const auto& [server, skipped_message] : skipped) {
        std::string message = skipped_message;
        if (replaced.contains(server.name))
            message += fmt::format(
                "; this entry is kept over the saved server `{}`, which is not started either",
                server.name);
        mcp->statuses_.emplace_back(server, status::Outcome::Failed{message});
        mcp->warnings_.push_back({server.name, message});
    }
    // Skipped servers were appended after the configured ones, so sorting by name puts them in
    // their place. The sort is stable, which keeps several warnings of one server in the order
    // they arose. With nothing skipped, configuration order stands.
    if (!skipped.empty()) {
        std::ranges::stable_sort(mcp->statuses_, {}, &status::ServerStatus::name);
        std::ranges::stable_sort(mcp->warnings_, {}, &status::Warning::server);
    }
    mcp->resources_ = tools::resources::Servers::make(std::move(resources));
    // Copied while `mcp` still owns the state, as the pointer is moved away in the return.
    auto warnings = mcp->warnings_;
    return {std::move(mcp), std::move(warnings)};
}

bool Mcp::requires_authentication(std::string_view name) const {
    for (const auto& status : statuses_)
        if (status.name == name)
            return std::holds_alternative<status::Outcome::AuthenticationRequired>(
                status.outcome.kind);
    // A name without a status, like one that connected or failed otherwise, answers false.
    return false;
}

core::extension::Extension Mcp::extension(const std::shared_ptr<const Mcp>& state) {
    using core::extension::ExtensionType;
    core::extension::Extension extension{
        "mcp",
        "Tools and resources of Model Context Protocol servers, and a command that lists the "
        "servers.",
        {}};
    if (auto text = prompt::prompt(!state->tools_.empty(), !state->resources_->empty()))
        extension.items.emplace_back(ExtensionType::Instructions{std::move(*text)});
    // The resource tools are offered only when at least one connected server supports resources.
    if (!state->resources_->empty()) {
        namespace resources = tools::resources;
        std::shared_ptr<core::extension::tool::Tool> listing =
            std::make_shared<resources::list_resources::ListResources>(state->resources_);
        std::shared_ptr<core::extension::tool::Tool> templates =
            std::make_shared<resources::list_resource_templates::ListResourceTemplates>(
                state->resources_);
        std::shared_ptr<core::extension::tool::Tool> reading =
            std::make_shared<resources::read_resource::ReadResource>(state->resources_);
        extension.items.emplace_back(std::move(listing));
        extension.items.emplace_back(std::move(templates));
        extension.items.emplace_back(std::move(reading));
    }
    for (const auto& tool : state->tools_) {
        // Each call copies the tools, so extensions built from the same state do not share tool
        // objects.
        std::shared_ptr<core::extension::tool::Tool> copy =
            std::make_shared<tools::server::McpTool>(*tool);
        extension.items.emplace_back(std::move(copy));
    }
    // Added even when nothing connected, since the statuses also cover servers that failed or were
    // skipped.
    std::shared_ptr<core::extension::command::Command> command =
        std::make_shared<commands::servers::ListServers>(state->statuses_);
    extension.items.emplace_back(std::move(command));
    return extension;
}

}  // namespace mcp
