/*
 * A test scripts Service with answers, saves a login in Store, and builds the provider over both
 * with provider_for. Requests then travel over real HTTP to Service::serve, which records each one
 * for an endpoint it knows and replies with that endpoint's next answer. The events that come back
 * are checked as plain strings through describe, or through final_error and is_retryable. Service
 * guards its scripts and records with one mutex, so a test may add answers or read requests while
 * the server is running. Free functions are inline because several test sources can include this
 * header.
 */
#pragma once

// A loopback fake of the ChatGPT back end and the OpenAI authorization server with scripted
// answers, a real store in a temporary folder, hand-built access tokens, and the helpers the
// provider's tests share.

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <httplib.h>

#include <atomic>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/base64.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "net/tests/loopback.hpp"
#include "providers/common/tests/events.hpp"
#include "providers/openai/openai.hpp"
#include "stores/local/local.hpp"

namespace support {

using core::provider::Credential;
using core::session::Event;
using core::session::ModelResponse;

// A hand-written answer of the service.
inline std::string fixture(std::string_view name) {
    return loopback::fixture(OPENAI_FIXTURES, name);
}

// A JWT with the payload; header and signature are never checked.
inline std::string jwt(const nlohmann::json& payload) {
    // Three parts joined by dots, the first two encoded as base64url, so code that splits the
    // token and decodes the middle part finds the payload. The last part is a fixed text and does
    // not depend on the payload.
    return core::base64::encode_url(std::string(R"({"alg":"RS256","typ":"JWT"})")) + "." +
           core::base64::encode_url(payload.dump()) + ".c2lnbmF0dXJl";
}

// An access token of a ChatGPT account; `id` tells tokens apart.
inline std::string access_token(std::string id = "1", std::string account = "acct-1",
                                std::optional<std::uint64_t> exp = std::nullopt,
                                bool fedramp = false) {
    // The account sits in a nested object under the URL-shaped claim, not at the top level of the
    // payload.
    nlohmann::json auth = {{"chatgpt_account_id", account}};
    // The claim is left out when false, so the usual token has no such key at all.
    if (fedramp) auth["chatgpt_account_is_fedramp"] = true;
    // The id goes into "jti", so access_token("1") and access_token("2") differ as strings
    // although they name the same account.
    nlohmann::json payload = {{"https://api.openai.com/auth", auth}, {"jti", id}};
    // Without `exp` the token carries no expiry claim, which is a different case from one that has
    // expired.
    if (exp) payload["exp"] = *exp;
    return jwt(payload);
}

// A fresh folder, removed with everything in it afterwards.
class TempDir {
  public:
    TempDir() {
        std::random_device random;
        // Two random numbers in the name keep tests that run at the same time out of each other's
        // folders.
        path_ = std::filesystem::temp_directory_path() /
                ("korvel-openai-" + std::to_string(random()) + std::to_string(random()));
        std::filesystem::create_directories(path_);
    }
    ~TempDir() {
        // The overload with an error code does not report a failed removal by throwing, which
        // inside a destructor would end the whole test program.
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    const std::filesystem::path& path() const { return path_; }

  private:
    std::filesystem::path path_;
};

// The SQLite store in a folder of its own; saving credentials can be made to fail.
class Store final : public core::store::Store {
  public:
    Store() {
        // Throws instead of using a gtest assertion, because the fatal ones return from the
        // function and cannot be used in a constructor.
        auto opened = local::Local::open(dir_.path() / "korvel.db");
        if (!opened) throw std::runtime_error(opened.error().message);
        inner_ = std::make_unique<local::Local>(std::move(*opened));
    }

    std::atomic<int> failing_saves{0};  // so many saves fail, then they work again
    // Counts each call of save_credential, including those made to fail. Saves done through login
    // are not counted.
    std::atomic<int> saves{0};

    using Result = core::store::StoreResult<void>;
    template <class T>
    using R = core::store::StoreResult<T>;

    // Apart from save_credential, the overrides pass their arguments to the inner store and hand
    // its result back unchanged.
    R<core::session::Session> create_session() override { return inner_->create_session(); }
    R<core::store::Page<core::store::SessionInfo>> sessions(
        const core::store::SessionQuery& query) override {
        return inner_->sessions(query);
    }
    R<std::optional<core::session::Session>> load_session(const std::string& id) override {
        return inner_->load_session(id);
    }
    R<std::size_t> append_event(const std::string& id, core::Time time,
                                const Event& event) override {
        return inner_->append_event(id, time, event);
    }
    R<bool> remove_session(const std::string& id) override { return inner_->remove_session(id); }
    R<std::optional<Credential>> load_credential(
        const std::string& provider, const std::optional<std::string>& account) override {
        return inner_->load_credential(provider, account);
    }
    R<std::vector<core::store::SavedCredential>> credentials() override {
        return inner_->credentials();
    }
    Result save_credential(const std::string& provider, const std::optional<std::string>& account,
                           const std::optional<std::string>& method,
                           const Credential& credential) override {
        // Counted before the failure check. With failing_saves at 2, the first two calls return
        // the error and write nothing, the third reaches the database, and `saves` is then 3.
        ++saves;
        if (failing_saves > 0) {
            --failing_saves;
            return std::unexpected(core::store::StoreError{"the disk is full"});
        }
        return inner_->save_credential(provider, account, method, credential);
    }
    R<bool> remove_credential(const std::string& provider,
                              const std::optional<std::string>& account) override {
        return inner_->remove_credential(provider, account);
    }
    R<std::vector<core::store::mcp::McpServer>> mcp_servers() override {
        return inner_->mcp_servers();
    }
    R<bool> create_mcp_server(const core::store::mcp::McpServer& server) override {
        return inner_->create_mcp_server(server);
    }
    R<bool> update_mcp_server(const std::string& name,
                              const core::store::mcp::McpServer& server) override {
        return inner_->update_mcp_server(name, server);
    }
    R<bool> remove_mcp_server(const std::string& name) override {
        return inner_->remove_mcp_server(name);
    }
    R<std::optional<core::store::settings::SelectedModel>> load_settings() override {
        return inner_->load_settings();
    }
    Result save_settings(const std::optional<core::store::settings::SelectedModel>& m) override {
        return inner_->save_settings(m);
    }
    R<core::store::config::Config> load_config() override { return inner_->load_config(); }
    Result save_config(const core::store::config::Config& config) override {
        return inner_->save_config(config);
    }

    // Logs the default account in (or `account`) with the tokens.
    void login(std::string access, std::optional<std::string> refresh = std::nullopt,
               std::optional<core::Time> expires = std::nullopt,
               std::optional<std::string> account = std::nullopt) {
        // Writes to the inner store directly, so preparing a test neither raises `saves` nor uses
        // up one of the failing_saves.
        auto saved = inner_->save_credential(
            "openai", account, "chatgpt",
            Credential::OAuth{std::move(access), std::move(refresh), expires});
        // ASSERT_TRUE needs a function returning void. When it fails it leaves login only, and the
        // calling test carries on.
        ASSERT_TRUE(saved) << saved.error().message;
    }

    // The stored OAuth credential of the account.
    Credential::OAuth oauth(std::optional<std::string> account = std::nullopt) {
        auto loaded = inner_->load_credential("openai", account);
        // A missing credential marks the test as failed but does not stop it; the caller gets an
        // empty credential. A stored credential of another kind makes std::get throw.
        EXPECT_TRUE(loaded && *loaded);
        if (!loaded || !*loaded) return {};
        return std::get<Credential::OAuth>((*loaded)->kind);
    }

    // The stored login method of the account.
    std::optional<std::string> method(std::optional<std::string> account = std::nullopt) {
        // Looks through the list of saved credentials for the provider and account; the result is
        // also nullopt when no entry matches.
        auto all = inner_->credentials();
        EXPECT_TRUE(all);
        for (const auto& saved : *all)
            if (saved.provider == "openai" && saved.account == account) return saved.method;
        return std::nullopt;
    }

  private:
    // Must stay above inner_: members are destroyed in reverse order, so the database is closed
    // before its folder is deleted.
    TempDir dir_;
    std::unique_ptr<local::Local> inner_;
};

using loopback::Answer;

// A successful event stream whose body is the whole transcript, with a fixed request id in the
// headers that tests can look for.
inline Answer stream_of(std::string transcript) {
    return {200, std::move(transcript), "text/event-stream", {{"x-request-id", "req_1"}}};
}

// Optional fields that are not given are missing from the JSON, not null, so a test can play a
// server that sends no new refresh token or no lifetime.
inline Answer tokens_answer(const std::string& access,
                            std::optional<std::string> refresh = std::nullopt,
                            std::optional<std::uint64_t> expires_in = std::nullopt) {
    nlohmann::json body = {{"access_token", access}, {"id_token", "ignored"}};
    if (refresh) body["refresh_token"] = *refresh;
    if (expires_in) body["expires_in"] = *expires_in;
    return {200, body.dump()};
}

// A copy of one request, which stays valid after the server has finished with the original.
struct Received {
    std::string method;
    std::string target;  // the path with the query
    httplib::Headers headers;
    std::string body;

    // Gives an empty string both for a missing header and for an empty one; has_header tells the
    // two apart. httplib compares header names without regard to case.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has_header(const std::string& name) const { return headers.contains(name); }
};

// The catalogue, responses and token endpoints on one loopback server. Each endpoint takes its
// answers in order and repeats the last one.
class Service {
  public:
    // The values 0 to 2 index the three arrays below, so a new endpoint needs larger arrays as
    // well as a branch in serve.
    enum Endpoint { Models, Responses, Token };

    Service() {
        // The handler keeps `this`, so the object has to stay at the same address while the server
        // runs.
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        // Both methods catch all paths; serve picks the endpoint, so an unexpected path reaches
        // the 404 there.
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string url() const { return server_.url(""); }

    void on(Endpoint endpoint, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[endpoint].push_back(std::move(answer));
    }
    // Runs before each token answer, outside the lock (for holding a refresh in flight).
    void before_token(std::function<void()> hook) { before_token_ = std::move(hook); }

    // Returns a copy made under the lock, so the caller can examine it while further requests
    // arrive.
    std::vector<Received> received(Endpoint endpoint) const {
        std::lock_guard lock(mutex_);
        return received_[endpoint];
    }
    std::size_t count(Endpoint endpoint) const { return received(endpoint).size(); }

  private:
    void serve(const httplib::Request& request, httplib::Response& response) {
        std::optional<Endpoint> endpoint;
        // The path is compared without its query, so a query after "/models" still matches and can
        // be read from Received::target.
        if (request.method == "GET" && request.path == "/models") endpoint = Models;
        if (request.method == "POST" && request.path == "/responses") endpoint = Responses;
        if (request.method == "POST" && request.path == "/oauth/token") endpoint = Token;
        // Unknown requests are answered but not recorded, so they do not show up in any endpoint's
        // count.
        if (!endpoint) {
            response.status = 404;
            return;
        }
        // Runs before the request is recorded: while the hook blocks, count(Token) does not
        // include this request yet. Without the lock held, other endpoints keep answering and the
        // hook may itself call `on` or `received`. Set the hook before token requests can arrive,
        // as the mutex does not cover it.
        if (endpoint == Token && before_token_) before_token_();
        // The answer for an endpoint that has no script.
        Answer answer{500, R"({"error":{"message":"no answer scripted"}})"};
        {
            std::lock_guard lock(mutex_);
            received_[*endpoint].push_back(
                {request.method, request.target, request.headers, request.body});
            const auto& answers = answers_[*endpoint];
            // Moves on with each request, even if nothing is scripted yet. With two answers the
            // requests get indexes 0, 1, 1, 1, since min(2, 1) is 1. A request that came before
            // the script has already used index 0, so a script of two answers added after it
            // starts at its second one.
            std::size_t at = served_[*endpoint]++;
            if (!answers.empty()) answer = answers[std::min(at, answers.size() - 1)];
        }
        // The answer was copied, so the reply is made without holding the mutex.
        loopback::reply(response, answer);
    }

    // Guards the three arrays below; mutable so that the const readers can lock it.
    mutable std::mutex mutex_;
    std::vector<Answer> answers_[3];
    std::size_t served_[3] = {0, 0, 0};
    std::vector<Received> received_[3];
    std::function<void()> before_token_;
    loopback::HttpServer server_;  // last, so that it stops first
};

// The provider on the fake, reporting the Codex version "1.2.3".
inline openai::OpenAi provider_for(const Service& service,
                                   std::shared_ptr<core::store::Store> store) {
    // The service supplies both addresses and must outlive the provider, which sends its requests
    // there. A failed construction throws with the provider's own message.
    auto provider =
        openai::OpenAi::with_endpoints(std::move(store), {service.url(), service.url(), "1.2.3"});
    if (!provider) throw std::runtime_error(provider.error().message());
    return std::move(*provider);
}

// A catalogue with the model "gpt-test" (efforts low and high) and "gpt-plain" (none).
inline std::string catalogue() {
    // The two entries differ on purpose in shape: "gpt-plain" has its instructions under
    // "model_messages" and lacks the effort, context window, parallel call and tier fields, which
    // exercises the handling of absent keys.
    return R"({"models":[
        {"slug":"gpt-test","base_instructions":"You are a coding agent.","priority":1,
         "supported_reasoning_levels":[{"effort":"low"},{"effort":"high"}],
         "context_window":272000,"supports_parallel_tool_calls":true,
         "service_tiers":[{"id":"priority"}]},
        {"slug":"gpt-plain","model_messages":{"instructions_template":"Plain."},"priority":2}
    ]})";
}

inline core::provider::ModelInfo model(std::string name = "gpt-test",
                                       std::string variant = "default") {
    return {std::move(name), std::move(variant), std::nullopt, std::nullopt, false, false};
}

// Session building.
using fake::session_of;

inline Event prompt(std::string text, std::vector<core::session::File> files = {}) {
    Event::Prompt p;
    p.provider = "openai";
    p.text = std::move(text);
    p.attachments = std::move(files);
    return p;
}

// Names the same provider, model and variant as the defaults of model().
inline Event invocation() {
    return Event::Invocation{"openai", "gpt-test", "default"};
}

inline Event response(ModelResponse item) {
    return Event::Response{std::move(item), {}};
}

// With no arguments this is a completion with neither stop reason nor error, which describe
// renders as just "completion".
inline Event completion(std::optional<core::provider::ModelProviderError> error = std::nullopt,
                        std::optional<core::session::StopReason> stop = std::nullopt) {
    return Event::Completion{{stop, std::nullopt, std::nullopt}, {}, std::move(error)};
}

// The session whose request body is the fixture "request_body.json": a prompt with an image, an
// answer with reasoning, text and a tool call whose arguments came in two pieces, the result.
inline core::session::Session fixture_session() {
    using M = ModelResponse;
    // Only the first four bytes of a PNG, enough for an attachment that is never decoded as an
    // image here.
    core::session::File png{"image/png", {0x89, 'P', 'N', 'G'}};
    // The id "call_1" ties the call, its argument pieces, the start and the result together. The
    // pieces join to {"pattern":"*"}, and neither is valid JSON alone. Any change to these values
    // has to be matched in the fixture file.
    return session_of({
        prompt("List the files.", {png}),
        Event::Invocation{"openai", "gpt-test", "high"},
        response(M::Thinking{"Looking."}),
        response(M::ProviderState{
            "openai",
            R"({"encrypted_content":"enc1","id":"rs_1","summary":[{"text":"Looking.","type":"summary_text"}]})",
            std::nullopt}),
        response(M::Text{"I will look."}),
        response(M::ToolCall{"call_1", "fs_glob"}),
        response(M::ToolArguments{"call_1", R"({"pattern":)"}),
        response(M::ToolArguments{"call_1", R"("*"})"}),
        completion(std::nullopt,
                   core::session::StopReason::of(core::session::StopReason::Kind::ToolUse)),
        Event::ToolStart{"call_1"},
        Event::ToolResult{
            "call_1", core::session::ToolOutcome::Output{{core::session::Content::Text{"a.txt"},
                                                          core::session::Content::Text{"b.txt"}}}},
    });
}

// The tool's name matches the call in fixture_session.
inline std::vector<core::extension::tool::ToolInfo> fixture_tools() {
    return {
        {"fs_glob", "Find files.",
         nlohmann::json::parse(
             R"({"type":"object","properties":{"pattern":{"type":"string"}},"required":["pattern"]})")}};
}

using fake::pull_all;

// The error of the sequence's final completion, when it carries one.
inline const core::provider::ModelProviderError* final_error(const std::vector<Event>& events) {
    // Looks at the last event only; null means no events, a last event that is no completion, or a
    // completion without an error. The pointer leads into `events`, so keep that vector alive and
    // unchanged while using it.
    if (events.empty()) return nullptr;
    const auto* completion = std::get_if<Event::Completion>(&events.back().kind);
    if (completion == nullptr || !completion->error) return nullptr;
    return &*completion->error;
}

inline bool is_retryable(const core::provider::ModelProviderError& error) {
    return std::holds_alternative<core::provider::ModelProviderError::Retryable>(error.kind);
}

// The answer's events in words: "text …", "call id name", "completion end_turn error …".
inline std::string describe(const Event& event) {
    if (const auto* response = std::get_if<Event::Response>(&event.kind)) {
        // Each alternative needs a branch of its own, as no return follows the last one.
        return std::visit(
            [](const auto& item) -> std::string {
                using T = std::decay_t<decltype(item)>;
                if constexpr (std::is_same_v<T, ModelResponse::Text>) return "text " + item.text;
                if constexpr (std::is_same_v<T, ModelResponse::Thinking>)
                    return "thinking " + item.text;
                if constexpr (std::is_same_v<T, ModelResponse::ProviderState>)
                    return "state " + item.provider + " " + item.state;
                if constexpr (std::is_same_v<T, ModelResponse::ToolCall>)
                    return "call " + item.id + " " + item.name;
                if constexpr (std::is_same_v<T, ModelResponse::ToolArguments>)
                    return "arguments " + item.id + " " + item.arguments;
            },
            response->response.kind);
    }
    if (const auto* completion = std::get_if<Event::Completion>(&event.kind)) {
        // Built up in parts: stop reason Other with the text "x" and a retryable error saying
        // "busy" give "completion other(x) retryable error busy".
        std::string text = "completion";
        if (const auto& stop = completion->info.stop_reason) {
            // Indexed by the numeric value of the kind, so the names must keep the order of the
            // StopReason::Kind enumerators.
            static const char* names[] = {"end_turn",   "tool_use", "stop_sequence",
                                          "max_tokens", "refusal",  "content_filter",
                                          "pause",      "other"};
            text += std::string(" ") + names[static_cast<int>(stop->kind)];
            if (stop->kind == core::session::StopReason::Kind::Other)
                text += "(" + stop->other + ")";
        }
        if (completion->error)
            text += std::string(is_retryable(*completion->error) ? " retryable" : "") + " error " +
                    completion->error->message();
        return text;
    }
    if (const auto* invoked = std::get_if<Event::Invocation>(&event.kind))
        return "invocation " + invoked->provider + " " + invoked->model + " " + invoked->variant;
    // Prompts, tool starts and tool results all end up here, so these strings cannot tell them
    // apart.
    return "other event";
}

// One string per event in the same order, so a test can compare a whole answer with a list of
// strings in one check.
inline std::vector<std::string> described(const std::vector<Event>& events) {
    std::vector<std::string> out;
    for (const auto& event : events)
        out.push_back(describe(event));
    return out;
}

}  // namespace support
