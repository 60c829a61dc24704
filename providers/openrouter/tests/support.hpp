/*
 * Runs an HTTP server on the loopback interface and builds the stores, providers and session
 * events that tests feed to the real code. A test queues answers by path, creates a provider that
 * points at the server, lets it send, and then reads back the recorded requests. The server
 * handles requests on threads of its own while the test queues and reads on another, so the
 * queues, the record and the login state share one mutex. The event builders at the end are
 * independent of the server.
 */
#pragma once

// A loopback fake of OpenRouter's API and authorization page with scripted answers, and the
// helpers the provider's tests share.

#include <gtest/gtest.h>
#include <httplib.h>
#include <sqlite3.h>

#include <array>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <openssl/evp.h>
#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/session.hpp"
#include "net/tests/loopback.hpp"
#include "providers/common/tests/events.hpp"
#include "providers/common/tests/stores.hpp"
#include "providers/openrouter/openrouter.hpp"
#include "stores/local/local.hpp"
#include "stores/local/tests/support.hpp"

namespace fake {

// A hand-written event stream of the chat-completions API.
inline std::string fixture(std::string_view name) {
    return loopback::fixture(OPENROUTER_FIXTURES, name);
}

using loopback::Answer;

inline Answer stream_of(std::string text, httplib::Headers headers = {}) {
    return {200, std::move(text), "text/event-stream", std::move(headers)};
}

struct Received {
    std::string method;
    std::string path;  // with the query
    httplib::Headers headers;
    std::string body;

    // A missing header and an empty one both give an empty string. Names are compared without
    // regard to case, as `httplib::Headers` does.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The PKCE challenge of a verifier, computed independently of the provider.
inline std::string s256(const std::string& verifier) {
    // The buffer fits the largest digest OpenSSL knows; SHA-256 fills 32 bytes of it, and `size`
    // tells how many to encode.
    std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
    unsigned int size = 0;
    EVP_Digest(verifier.data(), verifier.size(), digest.data(), &size, EVP_sha256(), nullptr);
    std::string text =
        core::base64::encode(std::string_view(reinterpret_cast<const char*>(digest.data()), size));
    // PKCE uses base64url without padding: 32 bytes encode to 44 characters, the last of them "=",
    // which leaves 43.
    while (!text.empty() && text.back() == '=')
        text.pop_back();
    // The URL alphabet replaces the two characters that have a meaning in addresses.
    for (char& c : text)
        c = c == '+' ? '-' : c == '/' ? '_' : c;
    return text;
}

// The API under "/api/v1" and the authorization page "/auth". Answers are taken in order per
// API path (without the query); a path without answers gets a 404. The authorization page sends
// the browser to the callback with the code "code-1"; the key creation accepts that code only
// with the verifier of the challenge that the page was given.
class OpenRouterApi {
  public:
    OpenRouterApi() {
        // The handler keeps a pointer to this object, so the object must stay where it is; the
        // mutex member already rules out copying and moving.
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        // Every GET and POST path ends up in `serve`, so a request to an unexpected path is
        // recorded as well.
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string base() const { return server_.url("/api/v1"); }
    std::string authorization_page() const { return server_.url("/auth"); }

    void on(std::string path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[std::move(path)].push_back(std::move(answer));
    }

    // Returns a copy, so the caller can look through it while the server goes on recording.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // Takes the path without "/api/v1/" and ignores queries. It must not lock here: the other
    // overload it calls takes the mutex, which can't be locked twice by one thread.
    std::vector<Received> received(std::string_view path) const {
        std::vector<Received> found;
        for (auto& r : received())
            if (r.path.substr(0, r.path.find('?')) == "/api/v1/" + std::string(path))
                found.push_back(r);
        return found;
    }
    // Empty until the authorization page has been visited.
    std::optional<std::string> challenge() const {
        std::lock_guard lock(mutex_);
        return challenge_;
    }

  private:
    void serve(const httplib::Request& request, httplib::Response& response) {
        // Held for the whole request, so requests are served one at a time and `authorize` and
        // `verified` use the shared state without locking again.
        std::lock_guard lock(mutex_);
        // Recorded before anything is decided, so refused requests are seen too. The target
        // includes the query; the path used for the lookup below does not.
        received_.push_back({request.method, request.target, request.headers, request.body});
        if (request.path == "/auth") return authorize(request, response);
        Answer answer{404, R"({"error":{"message":"no such endpoint"}})"};
        // The prefix is 8 characters long: "/api/v1/models" becomes "models". Any other path
        // becomes empty and normally ends in the 404.
        std::string path = request.path.starts_with("/api/v1/") ? request.path.substr(8) : "";
        // A key request that fails the check gets a 400 and leaves the queue untouched. One that
        // passes still needs a queued answer, or it gets the 404.
        if (path == "auth/keys" && !verified(request.body)) {
            answer = {400, R"({"error":{"message":"PKCE verification failed"}})"};
        } else if (auto it = answers_.find(path); it != answers_.end() && !it->second.empty()) {
            answer = std::move(it->second.front());
            it->second.pop_front();
        }
        loopback::reply(response, answer);
    }

    void authorize(const httplib::Request& request, httplib::Response& response) {
        // A later visit replaces the challenge of an earlier one, so only the verifier of the
        // latest login is accepted.
        challenge_ = request.get_param_value("code_challenge");
        method_ = request.get_param_value("code_challenge_method");
        response.status = 302;
        // Appending "?code=" assumes that the callback address has no query of its own.
        response.set_header("Location", request.get_param_value("callback_url") + "?code=code-1");
    }

    bool verified(const std::string& body) const {
        // With exceptions turned off, a body that is no JSON gives a discarded value, which is not
        // an object and is refused below.
        auto value = nlohmann::json::parse(body, nullptr, false);
        if (!value.is_object() || !challenge_ || method_ != "S256") return false;
        // A missing field reads as empty and so fails its comparison.
        return value.value("code", "") == "code-1" &&
               value.value("code_challenge_method", "") == "S256" &&
               s256(value.value("code_verifier", "")) == *challenge_;
    }

    // Mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> answers_;
    std::vector<Received> received_;
    std::optional<std::string> challenge_;
    std::string method_;
    loopback::HttpServer server_;  // last, so that it stops first
};

// A store holding the key "sk-or-test" for the default account.
inline std::shared_ptr<local::Local> logged_in_store() {
    return store_with("openrouter", std::nullopt, "api-key", Credential::ApiToken{"sk-or-test"});
}

// The real SQLite store in a fresh temporary folder, with its database file.
struct LocalStore {
    // The order of these members matters: the path needs the folder, and the store needs the path.
    // On destruction the store goes first, before the folder that holds its database.
    local::testing::TempDir dir;
    std::filesystem::path path = dir / "korvel.db";
    std::shared_ptr<local::Local> store = [this] {
        auto opened = local::Local::open(path);
        EXPECT_TRUE(opened) << (opened ? "" : opened.error().message);
        return std::make_shared<local::Local>(std::move(*opened));
    }();

    // The stored text of the credential column, as the database holds it.
    std::string stored_credential(const std::string& provider) const {
        // Reads the file through a separate read-only connection, so the text is what was really
        // written and not what the store reports. A provider without a row and a file that can't
        // be opened both give an empty string.
        sqlite3* db = nullptr;
        std::string text;
        if (sqlite3_open_v2(path.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
            sqlite3_stmt* statement = nullptr;
            sqlite3_prepare_v2(db, "SELECT credential FROM credentials WHERE provider = ?", -1,
                               &statement, nullptr);
            sqlite3_bind_text(statement, 1, provider.c_str(), -1, SQLITE_TRANSIENT);
            if (sqlite3_step(statement) == SQLITE_ROW)
                text = reinterpret_cast<const char*>(sqlite3_column_text(statement, 0));
            // The statement must be finalized before the close, since SQLite refuses to close a
            // connection that still has one.
            sqlite3_finalize(statement);
        }
        // Also needed after a failed open, as SQLite normally hands out a connection even then.
        sqlite3_close(db);
        return text;
    }
};

// The provider receives only the addresses of the server, so `api` must outlive every request made
// with it.
inline openrouter::OpenRouter provider_for(const OpenRouterApi& api,
                                           std::shared_ptr<core::store::Store> store) {
    auto provider = openrouter::OpenRouter::with_endpoints(std::move(store),
                                                           {api.base(), api.authorization_page()});
    EXPECT_TRUE(provider) << provider.error().message();
    return std::move(*provider);
}

// Session building.
inline core::session::Event prompt(std::string text, std::vector<core::session::File> files = {}) {
    core::session::Event::Prompt p;
    p.provider = "openrouter";
    p.text = std::move(text);
    p.attachments = std::move(files);
    return p;
}

inline core::session::Event invocation(std::string model = "openai/gpt-5") {
    return core::session::Event::Invocation{"openrouter", std::move(model), "default"};
}

inline core::session::Event text(std::string text) {
    return core::session::Event::Response{core::session::ModelResponse::Text{std::move(text)}, {}};
}
inline core::session::Event thinking(std::string text) {
    return core::session::Event::Response{core::session::ModelResponse::Thinking{std::move(text)},
                                          {}};
}
// The provider can be changed to record state that belongs to another service.
inline core::session::Event state(std::string text, std::string provider = "openrouter") {
    return core::session::Event::Response{core::session::ModelResponse::ProviderState{
                                              std::move(provider), std::move(text), std::nullopt},
                                          {}};
}
inline core::session::Event call(std::string id, std::string name) {
    return core::session::Event::Response{
        core::session::ModelResponse::ToolCall{std::move(id), std::move(name)}, {}};
}
inline core::session::Event arguments(std::string id, std::string text) {
    return core::session::Event::Response{
        core::session::ModelResponse::ToolArguments{std::move(id), std::move(text)}, {}};
}
// Without arguments this is a completion with neither an error nor a stop reason.
inline core::session::Event completed(
    std::optional<core::provider::ModelProviderError> error = std::nullopt,
    std::optional<core::session::StopReason> stop = std::nullopt) {
    core::session::Event::Completion completion;
    completion.info.stop_reason = std::move(stop);
    completion.error = std::move(error);
    return completion;
}
// The output becomes a single text part.
inline core::session::Event result(std::string id, std::string output) {
    return core::session::Event::ToolResult{
        std::move(id),
        core::session::ToolOutcome::Output{{core::session::Content::Text{std::move(output)}}}};
}

}  // namespace fake
