#include "bin/serve/http/server.hpp"

#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "bin/serve/http/engine.hpp"
#include "bin/serve/http/guard.hpp"
#include "platform/tcp.hpp"

namespace korvel::serve::http {

std::expected<Server, std::string> Server::bind(
    std::string_view listen, std::shared_ptr<core::transport::Transport> transport,
    Options options) {
    auto fail = [](const std::string& why) {
        return std::unexpected(fmt::format("cannot listen: {}", why));
    };
    auto where = platform::tcp::parse_host_port(listen);
    if (!where) return fail(where.error());
    auto addresses = platform::tcp::resolve(*where);
    if (!addresses) return fail(addresses.error().message());
    if (addresses->empty()) return fail("the address resolves to nothing");

    // The guard needs the bound port; the context is filled in once it is known.
    auto context = std::make_shared<Context>(
        Context{guard::Guard("", 0, {}, std::nullopt), std::move(transport)});
    Server server;
    std::optional<std::error_code> last;
    for (const auto& address : *addresses) {
        auto engine = engine::Engine::listen(address, context, options.limits);
        if (!engine) {
            last = engine.error();
            continue;
        }
        server.host_ = platform::tcp::numeric_host(address);
        server.port_ = (*engine)->port();
        server.server_ = std::move(*engine);
        break;
    }
    if (!server.server_)
        return fail(last ? last->message() : std::string("the address takes no listener"));
    context->guard =
        guard::Guard(server.host_, server.port_, options.allowed_origins, std::move(options.token));
    server.context_ = std::move(context);
    return server;
}

Server::Server(Server&&) noexcept = default;
Server& Server::operator=(Server&&) noexcept = default;
Server::~Server() = default;

std::string Server::address() const {
    if (host_.find(':') != std::string::npos) return fmt::format("[{}]:{}", host_, port_);
    return fmt::format("{}:{}", host_, port_);
}

bool Server::is_loopback() const {
    return guard::loopback(host_);
}

bool Server::is_running() const {
    return server_->is_running();
}

void Server::run() {
    server_->run();
}

void Server::stop() {
    server_->stop();
}

}  // namespace korvel::serve::http
