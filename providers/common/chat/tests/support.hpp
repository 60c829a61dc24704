/*
 * Answers HTTP requests on a loopback port from queues that a test fills beforehand, and keeps
 * each request for the test to inspect. The server's handler and the test's own calls share the
 * queues and the request list under one mutex. Tests first queue answers with on(), then point a
 * provider at base(), and last read received(). The store helpers build on one another, and the
 * remaining functions are short builders for session events that tests string together into a
 * history.
 */
#pragma once

// A loopback fake of a chat-completions API, sessions to invoke with, and the real store, for
// the tests of the chat-completions providers.

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "core/session.hpp"
#include "net/tests/loopback.hpp"
#include "providers/common/tests/events.hpp"
#include "stores/local/local.hpp"

namespace chat_fake {

using loopback::Answer;

// Wraps a transcript as a successful answer with the event-stream content type. The whole text is
// the body, so it isn't paced like a live stream.
inline Answer stream_of(std::string text, httplib::Headers headers = {}) {
    return {200, std::move(text), "text/event-stream", std::move(headers)};
}

#ifdef CHAT_FIXTURES
// A hand-written event stream of the chat-completions API.
inline std::string fixture(std::string_view name) {
    // Exists only where the build defines CHAT_FIXTURES, so tests without fixtures can still
    // include this header.
    return loopback::fixture(CHAT_FIXTURES, name);
}
#endif

// A copy of what the handler saw, since httplib's request doesn't outlive the handler's call.
struct Received {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;
    std::string target;  // the path as sent, with its query

    // An absent header and an empty one both give ""; use has() to tell them apart. httplib
    // compares header names without regard to case.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// The API under "/v1": answers are taken in order per path below it; a path without answers
// gets a 404. Every request is kept.
class Api {
  public:
    Api() {
        // Captures `this`, so the object must stay where it is; its mutex already rules out
        // copying and moving.
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            std::lock_guard lock(mutex_);
            // Recorded before the lookup, so requests that end in a 404 can be inspected too.
            received_.push_back(
                {request.method, request.path, request.headers, request.body, request.target});
            Answer answer{404, R"({"error":{"message":"no such endpoint"}})"};
            // Drops the four characters of "/v1/": "/v1/chat/completions" looks up
            // "chat/completions". A path outside it becomes "".
            std::string path = request.path.starts_with("/v1/") ? request.path.substr(4) : "";
            // A used-up queue stays in the map, so finding the path isn't enough; front() on an
            // empty deque would be undefined.
            if (auto it = answers_.find(path); it != answers_.end() && !it->second.empty()) {
                answer = std::move(it->second.front());
                it->second.pop_front();
            }
            loopback::reply(response, answer);
        };
        // One handler takes every path for both methods, so a test can't tell from the answer
        // whether GET or POST was sent; it must check Received::method.
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string base() const { return server_.url("/v1"); }

    // Give the path without "/v1" or a leading slash. Calls for the same path queue up, and each
    // answer is served once.
    void on(std::string path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_[std::move(path)].push_back(std::move(answer));
    }

    // Returns copies in order of arrival, so the result stays valid while further requests come
    // in. An empty path selects all of them.
    std::vector<Received> received(std::string_view path = "") const {
        std::lock_guard lock(mutex_);
        std::vector<Received> found;
        for (const auto& request : received_)
            if (path.empty() || request.path == "/v1/" + std::string(path))
                found.push_back(request);
        return found;
    }

  private:
    // Mutable so that received() can lock it although it is const.
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> answers_;
    std::vector<Received> received_;
    loopback::HttpServer server_;  // last, so that it stops first
};

// The real SQLite store, in memory.
inline std::shared_ptr<local::Local> memory_store() {
    auto store = local::Local::memory();
    EXPECT_TRUE(store) << (store ? "" : store.error().message);
    return std::make_shared<local::Local>(std::move(*store));
}

// A store with the API key saved for the provider's default account.
inline std::shared_ptr<local::Local> logged_in(const std::string& provider,
                                               const std::string& key = "sk-test") {
    // Each call makes a fresh store, so credentials saved in one test don't show up in another.
    auto store = memory_store();
    auto saved = store->save_credential(provider, std::nullopt, "api-key",
                                        core::provider::Credential::ApiToken{key});
    EXPECT_TRUE(saved) << (saved ? "" : saved.error().message);
    return store;
}

// Session building.
using core::session::Event;
using core::session::ModelResponse;

inline Event prompt(std::string text, std::vector<core::session::File> files = {}) {
    Event::Prompt p;
    p.text = std::move(text);
    p.attachments = std::move(files);
    return p;
}
inline Event invocation(std::string provider, std::string model = "m") {
    return Event::Invocation{std::move(provider), std::move(model), "default"};
}
inline Event text(std::string text) {
    return Event::Response{ModelResponse::Text{std::move(text)}, {}};
}
inline Event thinking(std::string text) {
    return Event::Response{ModelResponse::Thinking{std::move(text)}, {}};
}
// The ID ties a call to its arguments() and result(), so pass the same one to all three.
inline Event call(std::string id, std::string name) {
    return Event::Response{ModelResponse::ToolCall{std::move(id), std::move(name)}, {}};
}
inline Event arguments(std::string id, std::string text) {
    return Event::Response{ModelResponse::ToolArguments{std::move(id), std::move(text)}, {}};
}
// With no arguments this is a completion with neither an error nor a stop reason.
inline Event completed(std::optional<core::provider::ModelProviderError> error = std::nullopt,
                       std::optional<core::session::StopReason> stop = std::nullopt) {
    Event::Completion completion;
    completion.info.stop_reason = std::move(stop);
    completion.error = std::move(error);
    return completion;
}
inline Event result(std::string id, core::session::ToolOutcome outcome) {
    return Event::ToolResult{std::move(id), std::move(outcome)};
}
// Shorthand for a tool that succeeded with plain text: wraps it as a single Text content and
// passes it to the overload above.
inline Event result(std::string id, std::string output) {
    return result(std::move(id), core::session::ToolOutcome::Output{
                                     {core::session::Content::Text{std::move(output)}}});
}

}  // namespace chat_fake
