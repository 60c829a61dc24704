/*
 * Finds the loopback redirect inside an OAuth authorization URL, listens on its port and hands the
 * browser's request back as a full URL. listening_authorizer() ties the steps together: parse the
 * redirect, bind, present the URL, then wait. The HTTP handler runs on the server's own threads
 * and passes the URL through a channel to the thread blocked in wait(). Destroying the listener
 * stops the server and joins its thread.
 */
#include "providers/openai/redirect_listener.hpp"

#include <httplib.h>

#include <chrono>
#include <cstdio>
#include <exception>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "core/channel.hpp"
#include "providers/openai/url.hpp"

namespace openai::oauth {

namespace {

constexpr std::string_view page =
    "<!doctype html><title>korvel</title><p>You can close this page and return to the "
    "terminal.</p>";

bool is_loopback_host(std::string host) {
    for (char& c : host)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    return host == "localhost" || host == "127.0.0.1";
}

}  // namespace

// Lives on the heap because the listening thread keeps a reference to it, which stays valid while
// the owning pointer moves into the RedirectListener.
struct RedirectListener::Server {
    httplib::Server http;
    std::thread thread;
    core::Receiver<std::string> redirects;

    explicit Server(core::Receiver<std::string> receiver) : redirects(std::move(receiver)) {}
};

std::optional<LoopbackRedirect> loopback_redirect(const std::string& authorization_url) {
    auto url = url::Url::parse(authorization_url);
    if (!url) return std::nullopt;
    for (const auto& [name, value] : url->query_pairs()) {
        // The first matching pair decides: if its URL is unsuitable the answer is none, even when
        // a later pair would do.
        if (name != "redirect_uri" && name != "callback_url") continue;
        auto redirect = url::Url::parse(value);
        if (!redirect || redirect->scheme() != "http" || !is_loopback_host(redirect->host()) ||
            !redirect->port())
            return std::nullopt;
        return LoopbackRedirect{redirect->text(), *redirect->port(), redirect->path()};
    }
    return std::nullopt;
}

std::unique_ptr<RedirectListener> RedirectListener::bind(const LoopbackRedirect& redirect) {
    auto base = url::Url::parse(redirect.url);
    if (!base) return nullptr;
    auto [sender, receiver] = core::channel<std::string>();
    auto server = std::make_unique<Server>(std::move(receiver));
    server->http.set_read_timeout(5, 0);
    // The pattern takes in every GET path so that the handler itself can compare paths after
    // resolving the request target.
    server->http.Get(".*", [base = *base, path = redirect.path, sender = std::move(sender)](
                               const httplib::Request& request, httplib::Response& response) {
        response.set_header("Connection", "close");
        auto resolved = base.join(request.target);
        if (!resolved || resolved->path() != path) {
            response.status = 404;
            return;
        }
        response.set_content(std::string(page), "text/html; charset=utf-8");
        sender.send(resolved->text());  // no receiver once the login has moved on
    });
    // Binding on the calling thread lets a busy port be reported as null before any thread exists.
    if (!server->http.bind_to_port("127.0.0.1", redirect.port)) return nullptr;
    Server& running = *server;
    running.thread = std::thread([&running] {
        // An exception that left the thread function would terminate the whole process.
        try {
            running.http.listen_after_bind();
        } catch (const std::exception& e) {
            fmt::print(stderr, "Warning: the login redirect listener failed: {}\n", e.what());
        }
    });
    // stop() is a no-op until the server runs, so only hand it out running.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    while (!running.http.is_running() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return std::unique_ptr<RedirectListener>(new RedirectListener(std::move(server)));
}

RedirectListener::RedirectListener(std::unique_ptr<Server> server) : server_(std::move(server)) {}

RedirectListener::~RedirectListener() {
    server_->http.stop();
    // The thread uses the Server by reference, so it must have ended before server_ is freed.
    if (server_->thread.joinable()) server_->thread.join();
}

std::optional<std::string> RedirectListener::wait(const std::function<bool()>& stop) {
    for (;;) {
        // The channel is looked at before `stop`, so a redirect that has already arrived wins over
        // a cancellation.
        auto redirect = server_->redirects.recv_for(std::chrono::milliseconds(100));
        if (redirect) return std::move(*redirect);
        if (redirect.error() == core::RecvError::Closed || (stop && stop())) return std::nullopt;
    }
}

core::provider::LoginMethod::Browser listening_authorizer(
    std::function<void(const std::string& url)> present, std::function<bool()> cancelled) {
    return {[present = std::move(present), cancelled = std::move(cancelled)](
                const std::string& url) -> core::Result<std::string> {
        auto redirect = loopback_redirect(url);
        if (!redirect) return core::fail("the authorization URL names no loopback redirect");
        auto listener = RedirectListener::bind(*redirect);
        if (!listener)
            return core::fail(
                fmt::format("cannot listen for the login redirect on port {}", redirect->port));
        // Shown only once the port is bound, or a quick browser could be redirected to a port
        // where nobody listens.
        if (present) present(url);
        return listener->wait(cancelled).value_or("");
    }};
}

}  // namespace openai::oauth
