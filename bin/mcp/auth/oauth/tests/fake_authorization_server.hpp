/*
 * Runs an HTTP server on its own thread, with public members that decide what it serves and a
 * record of what it was asked. Each request first passes a hook that notes its path and applies
 * overrides, then reaches its route. The login steps build on each other: /authorize stores the
 * code challenge that /token later compares with the verifier. The record is guarded by a mutex
 * and read as a copy through seen(), while the settings must not change during a request.
 */
#pragma once

// An OAuth authorization server and a protected MCP endpoint on 127.0.0.1, speaking the wire
// formats of discovery, registration, the authorization endpoint and the token endpoint, and
// answering MCP requests that carry its access token.

#include <httplib.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "platform/env.hpp"
#include "providers/common/form.hpp"
#include "providers/common/pkce.hpp"

namespace oauth_fake {

using nlohmann::json;
using namespace std::chrono_literals;

// Values that no message may show.
inline const std::vector<std::string> secrets{"s3cr:t+Secret", "access-Tok3n",  "refresh-Tok3n",
                                              "code-Xyz789",   "Authorization", "Basic "};

// The constructor binds the port, fills the documents, adds the routes and starts the thread, in
// that order, because the documents contain the port and the routes must exist before requests
// arrive.
class AuthorizationServer {
  public:
    // With an empty body such as {500, {}} the JSON text "null" is sent.
    struct Answer {
        int status = 200;
        json body;
    };

    AuthorizationServer() {
        platform::env::set("no_proxy", "127.0.0.1");
        // Binding comes apart from listening because the port must be known for the URLs below.
        port_ = server_.bind_to_any_port("127.0.0.1");
        base_ = fmt::format("http://127.0.0.1:{}", port_);
        metadata_ = {
            {"issuer", base_},
            {"authorization_endpoint", base_ + "/authorize"},
            {"token_endpoint", base_ + "/token"},
            {"registration_endpoint", base_ + "/register"},
            {"code_challenge_methods_supported", {"S256"}},
            {"response_types_supported", {"code"}},
            {"grant_types_supported", {"authorization_code", "refresh_token"}},
            {"token_endpoint_auth_methods_supported", {"client_secret_basic"}},
            {"scopes_supported", {"mcp:read", "mcp:write"}},
        };
        // The resource must equal the endpoint URL that the client uses, since discovery compares
        // the two. Its scopes are a subset of the server's, so "mcp:read" is the scope chosen by
        // default.
        resource_ = {{"resource", base_ + "/mcp"},
                     {"authorization_servers", {base_}},
                     {"scopes_supported", {"mcp:read"}}};
        challenges = {fmt::format(R"(Bearer resource_metadata="{}")",
                                  url("/.well-known/oauth-protected-resource/mcp"))};
        routes();
        thread_ = std::thread([this] { server_.listen_after_bind(); });
        // Waits until the server runs, polling every millisecond for five seconds at most.
        auto deadline = std::chrono::steady_clock::now() + 5s;
        while (!server_.is_running() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::sleep_for(1ms);
    }
    ~AuthorizationServer() {
        // Set before stop(), so that an endless stream leaves its loop; otherwise its handler
        // could go on for as long as the client stays connected, and the join would wait for it.
        stopping_ = true;
        server_.stop();
        thread_.join();
    }
    // The routes and the thread hold this object's address, so it must stay where it was built.
    AuthorizationServer(const AuthorizationServer&) = delete;
    AuthorizationServer& operator=(const AuthorizationServer&) = delete;

    int port() const { return port_; }
    std::string url(std::string_view path = "") const { return base_ + std::string(path); }

    // What is served; change before the requests.
    json metadata_;
    json resource_;
    // The registration answer, as it would be sent; empty: an answer naming the asked method.
    std::optional<Answer> registration_answer;
    // The token answer; empty: a fresh token pair, scoped as asked.
    std::optional<Answer> token_answer;
    // The `WWW-Authenticate` values of the MCP endpoint's 401.
    std::vector<std::string> challenges;
    // The MCP endpoint answers 200 with an endless event stream instead.
    bool endless_stream = false;
    // Replaces the routes below for one path (status and body).
    std::map<std::string, Answer> overrides;

    // What the server saw.
    struct Seen {
        // Includes requests that an override answers.
        std::vector<std::string> paths;  // every request, "GET /x"
        json registration;
        std::string token_body;
        std::map<std::string, std::string> token_form;
        std::string token_authorization;
        int code_grants = 0;
        int refresh_grants = 0;
        // From the latest /authorize request; the next code grant is compared with it.
        std::string code_challenge;
        // Result of the latest code grant. A mismatch is recorded here and does not change the
        // answer, so a test has to check it.
        bool verifier_matched = false;
    };
    // Returns a copy made under the lock, so a test can inspect it while the server thread handles
    // further requests.
    Seen seen() const {
        std::lock_guard lock(mutex_);
        return seen_;
    }

  private:
    void routes() {
        server_.set_pre_routing_handler(
            [this](const httplib::Request& request, httplib::Response& response) {
                // Released when this hook returns, before the route's handler locks the same
                // mutex, which is not recursive.
                std::lock_guard lock(mutex_);
                seen_.paths.push_back(request.method + " " + request.path);
                // The match is by path alone, so an override of "/mcp" replaces both GET and POST.
                // The route is then skipped, and nothing but the path is recorded.
                if (auto it = overrides.find(request.path); it != overrides.end()) {
                    response.status = it->second.status;
                    response.set_content(it->second.body.dump(), "application/json");
                    return httplib::Server::HandlerResponse::Handled;
                }
                return httplib::Server::HandlerResponse::Unhandled;
            });
        // A local of routes(), so the handlers below capture it by value: they run long after this
        // function has returned. The documents are reached through this and read at each request,
        // so later edits take effect.
        auto serve = [](httplib::Response& response, const json& body) {
            response.set_content(body.dump(), "application/json");
        };
        server_.Get("/.well-known/oauth-protected-resource/mcp",
                    [=, this](const auto&, auto& response) { serve(response, resource_); });
        server_.Get("/.well-known/oauth-authorization-server",
                    [=, this](const auto&, auto& response) { serve(response, metadata_); });
        server_.Get("/.well-known/openid-configuration",
                    [=, this](const auto&, auto& response) { serve(response, metadata_); });
        server_.Post("/register", [this](const httplib::Request& request, auto& response) {
            std::lock_guard lock(mutex_);
            seen_.registration = json::parse(request.body, nullptr, false);
            // The default is built even when registration_answer is set, because value_or takes a
            // finished argument. It echoes the redirect URIs and the method of the request, which
            // must therefore be a JSON object.
            Answer answer = registration_answer.value_or(
                Answer{201,
                       {{"client_id", "client-1"},
                        {"client_secret", "s3cr:t+Secret"},
                        {"redirect_uris", seen_.registration.value("redirect_uris", json::array())},
                        {"token_endpoint_auth_method",
                         seen_.registration.value("token_endpoint_auth_method", "")}}});
            response.status = answer.status;
            response.set_content(answer.body.dump(), "application/json");
        });
        // Plays the user's consent: it redirects at once with a fixed code.
        server_.Get("/authorize", [this](const httplib::Request& request, auto& response) {
            std::lock_guard lock(mutex_);
            seen_.code_challenge = request.get_param_value("code_challenge");
            auto target = request.get_param_value("redirect_uri");
            // Starts the query with "?", so the redirect URI must not have one already. The state
            // is encoded again because get_param_value returned it decoded. The issuer sent is
            // base_, even if a test changed metadata_["issuer"].
            target += fmt::format("?code=code-Xyz789&state={}&iss={}",
                                  provider_common::form::encode(request.get_param_value("state")),
                                  provider_common::form::encode(base_));
            response.status = 302;
            response.set_header("Location", target);
        });
        server_.Post("/token", [this](const httplib::Request& request, auto& response) {
            std::lock_guard lock(mutex_);
            seen_.token_body = request.body;
            // Drops the fields of the previous request, so that a missing field is not hidden by
            // an old one. If a name is repeated, the last value stays.
            seen_.token_form.clear();
            for (auto& [name, value] : provider_common::form::parse(request.body))
                seen_.token_form[name] = value;
            seen_.token_authorization = request.get_header_value("Authorization");
            // An absent field is added as an empty string and matches neither grant. The reference
            // stays valid when the lookup of code_verifier adds an entry, as std::map does not
            // move its elements.
            const auto& grant = seen_.token_form["grant_type"];
            if (grant == "authorization_code") {
                // Counts the request whatever answer follows, a failing token_answer included.
                ++seen_.code_grants;
                seen_.verifier_matched =
                    provider_common::pkce::challenge(seen_.token_form["code_verifier"]) ==
                    seen_.code_challenge;
            } else if (grant == "refresh_token") {
                ++seen_.refresh_grants;
            }
            Answer answer = token_answer.value_or(Answer{200,
                                                         {{"access_token", "access-Tok3n"},
                                                          {"refresh_token", "refresh-Tok3n"},
                                                          {"token_type", "Bearer"},
                                                          {"expires_in", 3600}}});
            // Applies to the default answer only; one set by a test is sent exactly as given.
            if (!token_answer && seen_.token_form.contains("scope"))
                answer.body["scope"] = seen_.token_form["scope"];
            response.status = answer.status;
            response.set_content(answer.body.dump(), "application/json");
        });
        server_.Get("/mcp", [this](const httplib::Request& request, auto& response) {
            if (request.get_header_value("Authorization") == "Bearer access-Tok3n") {
                response.set_content(R"({"ok":true})", "application/json");
                return;
            }
            // The challenges are sent with the 200 of the stream too, so discovery can read them
            // from the headers in both modes.
            response.status = endless_stream ? 200 : 401;
            for (const auto& value : challenges)
                response.headers.emplace("WWW-Authenticate", value);
            if (!endless_stream) return;
            // An event stream that only ends when the client goes away.
            response.set_chunked_content_provider("text/event-stream",
                                                  [this](std::size_t, httplib::DataSink& sink) {
                                                      // Ends when the fake is being destroyed or the
                                                      // client has gone.
                                                      while (!stopping_ && sink.is_writable()) {
                                                          // The text is 8 bytes long: ": ping" and two line
                                                          // feeds. A line that starts with a colon is a
                                                          // comment in an event stream, so it delivers no
                                                          // event.
                                                          if (!sink.write(": ping\n\n", 8))
                                                              return false;
                                                          // Limits the rate, and also how long shutdown waits
                                                          // for this loop to notice stopping_.
                                                          std::this_thread::sleep_for(50ms);
                                                      }
                                                      return false;
                                                  });
        });
        // A small MCP server behind the token: the legacy handshake and an empty tool list.
        server_.Post("/mcp", [this](const httplib::Request& request, auto& response) {
            if (request.get_header_value("Authorization") != "Bearer access-Tok3n") {
                response.status = 401;
                for (const auto& value : challenges)
                    response.headers.emplace("WWW-Authenticate", value);
                return;
            }
            const auto message = json::parse(request.body, nullptr, false);
            // A message without an id is a notification, which gets 202 and no body. A body that
            // does not parse ends here too.
            if (!message.is_object() || !message.contains("id")) {
                response.status = 202;
                return;
            }
            const auto method = message.value("method", "");
            json reply = {{"jsonrpc", "2.0"}, {"id", message["id"]}};
            // Returns the protocol version that the client asked for, so the handshake does not
            // depend on a particular one.
            if (method == "initialize")
                reply["result"] = {
                    {"protocolVersion", message["params"].value("protocolVersion", "")},
                    {"capabilities", {{"tools", json::object()}}},
                    {"serverInfo", {{"name", "oauth-fake"}, {"version", "1.0.0"}}}};
            else if (method == "tools/list")
                reply["result"] = {{"tools", json::array()}};
            else
                reply["error"] = {{"code", -32601}, {"message", "Method not found"}};
            response.set_content(reply.dump(), "application/json");
        });
    }

    httplib::Server server_;
    int port_ = 0;
    std::string base_;
    std::thread thread_;
    // Mutable so that the const seen() can lock it.
    mutable std::mutex mutex_;
    Seen seen_;
    // Atomic because the destructor writes it while a stream handler reads it on another thread.
    std::atomic<bool> stopping_ = false;
};

}  // namespace oauth_fake
