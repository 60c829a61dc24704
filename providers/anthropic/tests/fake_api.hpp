/*
 * Runs an HTTP server inside the test, answers from queues filled beforehand and records what it
 * was sent. A test queues an `Answer` per expected request, gets a provider from `provider_for`,
 * runs it, and then reads `received()`. The server's handlers and the test share the queues, the
 * check and the record under one mutex. A request that finds nothing queued gets a 404, except for
 * model details, which have a default.
 */
#pragma once

// A loopback fake of the Anthropic API with scripted answers, and the helpers the provider's
// tests share.

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <regex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/session.hpp"
#include "net/tests/loopback.hpp"
#include "providers/anthropic/anthropic.hpp"
#include "providers/common/tests/events.hpp"
#include "providers/common/tests/stores.hpp"

namespace fake {

// A recorded SSE answer of the service.
inline std::string fixture(std::string_view name) {
    // ANTHROPIC_FIXTURES must be defined wherever this header is included, even where `fixture` is
    // not called, because the inline body is compiled anyway.
    return loopback::fixture(ANTHROPIC_FIXTURES, name);
}

using loopback::Answer;

// The request id is the same for each stream, so tests can expect "req_1" in what a provider
// reports.
inline Answer stream_of(std::string text) {
    return {200, std::move(text), "text/event-stream", {{"request-id", "req_1"}}};
}

struct Received {
    std::string method;
    std::string path;  // with the query
    httplib::Headers headers;
    std::string body;

    // An absent header gives an empty string, so a test cannot tell it from one sent empty. Names
    // match in any letter case, as `httplib::Headers` compares them that way.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// A refusal of the Messages API for the body of a request, as the service checks its tool calls:
// each id of its pattern and used once, and each result answering a call before it.
inline std::optional<Answer> refused_call_ids(const std::string& body) {
    auto refusal = [](const std::string& message) {
        return Answer{
            400,
            nlohmann::json{{"type", "error"},
                           {"error", {{"type", "invalid_request_error"}, {"message", message}}}}
                .dump()};
    };
    // Exceptions are turned off, so text that is not JSON gives a discarded value, which is no
    // object. Such a body passes here, since just the tool calls are checked.
    auto parsed = nlohmann::json::parse(body, nullptr, false);
    if (!parsed.is_object() || !parsed.contains("messages")) return std::nullopt;
    // `regex_match` has to cover the whole id, so the pattern needs no anchors, and the `+`
    // refuses an empty id.
    const std::regex pattern("[a-zA-Z0-9_-]+");
    // Filled while walking the messages in order and kept across them. A result that stands before
    // its call is therefore refused as if there were no such call.
    std::set<std::string> called;
    const auto& messages = parsed["messages"];
    for (std::size_t m = 0; m < messages.size(); ++m) {
        const auto& content = messages[m].value("content", nlohmann::json::array());
        for (std::size_t c = 0; c < content.size(); ++c) {
            const auto& block = content[c];
            if (!block.is_object()) continue;
            std::string type = block.value("type", "");
            // Gives the position as the error messages name it, such as `messages.1.content.0`.
            std::string place = "messages." + std::to_string(m) + ".content." + std::to_string(c);
            if (type == "tool_use") {
                std::string id = block.value("id", "");
                if (!std::regex_match(id, pattern))
                    return refusal(place +
                                   ".tool_use.id: String should match pattern '^[a-zA-Z0-9_-]+$'");
                if (!called.insert(id).second) return refusal("tool_use ids must be unique");
            } else if (type == "tool_result" && !called.contains(block.value("tool_use_id", ""))) {
                return refusal(place + ": unexpected `tool_use_id` found in `tool_result` blocks");
            }
        }
    }
    // A call that no result answers also ends up here and is accepted.
    return std::nullopt;
}

// The Models and Messages endpoints under `prefix`. Answers are taken in order per endpoint;
// model details default to a model without capabilities.
class AnthropicApi {
  public:
    explicit AnthropicApi(std::string prefix = "") : prefix_(std::move(prefix)) {
        // The handler holds `this`, so the object has to stay at its address while the server
        // runs. It takes each GET and POST path, which puts requests to unknown endpoints on
        // record too.
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            serve(request, response);
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string base() const { return server_.url(prefix_); }

    void on_listing(Answer answer) { add(listings_, std::move(answer)); }
    void on_details(Answer answer) { add(details_, std::move(answer)); }
    void on_messages(Answer answer) { add(messages_, std::move(answer)); }
    // Answers a Messages request whose body `check` refuses with its refusal instead.
    void check_messages(std::function<std::optional<Answer>(const std::string& body)> check) {
        // Requests are served on other threads, so even replacing the check needs the lock.
        std::lock_guard lock(mutex_);
        check_ = std::move(check);
    }

    // Returns a copy made under the lock, so the caller can read it while more requests arrive.
    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // `path_start` is given without the prefix and compared with the path including its query.
    // "/v1/models" thus finds listings and the details of single models alike.
    std::vector<Received> received(std::string_view path_start) const {
        std::vector<Received> found;
        // `received()` takes the lock itself. Holding it here as well would deadlock, as the mutex
        // is not recursive.
        for (auto& r : received())
            if (r.path.starts_with(prefix_ + std::string(path_start))) found.push_back(r);
        return found;
    }

  private:
    void add(std::deque<Answer>& queue, Answer answer) {
        std::lock_guard lock(mutex_);
        queue.push_back(std::move(answer));
    }

    void serve(const httplib::Request& request, httplib::Response& response) {
        std::string target = request.target;
        // Stands for unknown paths and also for a known endpoint whose queue has run out, so one
        // request too many shows up as a 404.
        Answer answer{404, R"({"error":{"message":"no such endpoint"}})"};
        {
            // Recording and choosing the answer happen under one lock, so the order in `received_`
            // is also the order in which answers were taken.
            std::lock_guard lock(mutex_);
            received_.push_back({request.method, target, request.headers, request.body});
            std::deque<Answer>* queue = nullptr;
            // Matches on the path without the query, and does not look at the method.
            if (request.path == prefix_ + "/v1/messages")
                queue = &messages_;
            else if (request.path == prefix_ + "/v1/models")
                queue = &listings_;
            else if (request.path.starts_with(prefix_ + "/v1/models/"))
                queue = &details_;
            std::optional<Answer> refusal;
            // The check comes before the queue is touched, so a refused request leaves the
            // scripted answer for the next one. It runs with the lock held and must not call back
            // into this object.
            if (queue == &messages_ && check_) refusal = check_(request.body);
            if (refusal) {
                answer = std::move(*refusal);
            } else if (queue == &details_ && queue->empty()) {
                answer = {200, R"({"id":"claude-test","max_tokens":8192})"};
            } else if (queue != nullptr && !queue->empty()) {
                answer = std::move(queue->front());
                queue->pop_front();
            }
        }
        // Runs after the lock is released, so other requests and the test's own reads need not
        // wait for the reply.
        loopback::reply(response, answer);
    }

    std::string prefix_;
    mutable std::mutex mutex_;
    std::deque<Answer> listings_, details_, messages_;
    std::function<std::optional<Answer>(const std::string& body)> check_;
    std::vector<Received> received_;
    loopback::HttpServer server_;  // last, so that it stops first
};

// A store holding the key "sk-test" for the default account.
inline std::shared_ptr<local::Local> logged_in_store() {
    return store_with("anthropic", std::nullopt, "api-key", Credential::ApiToken{"sk-test"});
}

// Just the URL of `api` goes into the provider, so `api` has to outlive each request the provider
// makes.
inline anthropic::Anthropic provider_for(const AnthropicApi& api,
                                         std::shared_ptr<core::store::Store> store) {
    auto provider = anthropic::Anthropic::with_base(api.base(), std::move(store));
    EXPECT_TRUE(provider) << provider.error().message();
    return std::move(*provider);
}

// Session building.
inline core::session::Event prompt(std::string text, std::vector<core::session::File> files = {}) {
    core::session::Event::Prompt p;
    p.provider = "anthropic";
    p.text = std::move(text);
    p.attachments = std::move(files);
    return p;
}

}  // namespace fake
