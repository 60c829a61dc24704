/*
 * Lets tests run the provider against scripted HTTP answers and build sessions with one call per
 * event. A test queues answers with on(), points the provider at base() through an Environment,
 * runs it, and then reads what arrived from received(). Requests are handled on the server's
 * threads, so the queues and the record share one mutex. The session builders further down return
 * plain events and touch none of this state.
 */
#pragma once

// A loopback fake of the LM Studio server with scripted answers, and the helpers the provider's
// tests share.

#include <gtest/gtest.h>
#include <httplib.h>

#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/session.hpp"
#include "net/tests/loopback.hpp"
#include "platform/env.hpp"
#include "platform/tcp.hpp"
#include "providers/common/tests/events.hpp"
#include "providers/openrouter/tests/describe.hpp"

namespace fake {

using loopback::Answer;

// No framing is added here: the caller writes the data lines and blank lines of the event stream
// into the text.
inline Answer event_stream(std::string text) {
    return {200, std::move(text), "text/event-stream", {}};
}

struct Received {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;

    // Gives an empty string both for a missing header and for an empty one; has() tells them
    // apart. Names match in any case, as httplib's header map ignores it.
    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
    bool has(const std::string& name) const { return headers.find(name) != headers.end(); }
};

// The server: answers are taken in order per path (a path's last answer stays for the requests
// after it); a path without answers gets a 404. Every request is kept.
class LmStudioServer {
  public:
    // The handler captures this, so the server has to stay where it was built; the mutex member
    // already rules out copying and moving.
    LmStudioServer() {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            // Held until the reply is filled in, so recording a request and taking its answer are
            // one step even when requests arrive together.
            std::lock_guard lock(mutex_);
            received_.push_back({request.method, request.path, request.headers, request.body});
            Answer answer{404, R"({"error":"Unexpected endpoint or method."})"};
            if (auto it = answers_.find(request.path);
                it != answers_.end() && !it->second.empty()) {
                answer = it->second.front();
                // With answers A and B queued, three requests get A, B, B: the last one is copied
                // out but not removed.
                if (it->second.size() > 1) it->second.pop_front();
            }
            loopback::reply(response, answer);
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string base() const { return server_.url(""); }

    // Paths are given without the leading slash, here and in received(). The path of a request has
    // one, so it is added before the two are compared.
    void on(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_["/" + path].push_back(std::move(answer));
    }

    // Returns copies, so a test can go through them without the lock while the server keeps
    // recording.
    std::vector<Received> received(std::string_view path) const {
        std::lock_guard lock(mutex_);
        std::vector<Received> found;
        for (const auto& r : received_)
            if (r.path == "/" + std::string(path)) found.push_back(r);
        return found;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> answers_;
    std::vector<Received> received_;
    loopback::HttpServer server_;  // last, so that it stops first
};

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    // The old value is looked up by name_, not by the parameter, which has been moved from by
    // then; this needs name_ to be declared before old_.
    ScopedEnv(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), old_(platform::env::get(name_)) {
        platform::env::set(name_, value);
    }
    ~ScopedEnv() { platform::env::set(name_, old_); }
    // A copy would put the old value back a second time, possibly over a newer one.
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// The provider's environment: the server's base URL and the token, or none.
struct Environment {
    Environment(std::optional<std::string> base, std::optional<std::string> token)
        : base_url("LMSTUDIO_BASE_URL", std::move(base)),
          api_token("LM_API_TOKEN", std::move(token)) {
        loopback::bypass_proxies();
    }
    ScopedEnv base_url;
    ScopedEnv api_token;
};

// A port on which nothing listens.
inline std::uint16_t closed_port() {
    // The listener takes a port and is destroyed on return, so just the number is left. If none
    // can be opened, the test is marked as failed and 1 is returned, so the caller can still go
    // on.
    auto listener = platform::tcp::Listener::loopback();
    EXPECT_TRUE(listener);
    return listener ? listener->port() : 1;
}

// Session building.
inline core::session::Event prompt(std::string text, std::vector<core::session::File> files = {}) {
    core::session::Event::Prompt p;
    p.provider = "lmstudio";
    p.text = std::move(text);
    p.attachments = std::move(files);
    return p;
}
// Another provider name marks the answer that follows as foreign, which matters for whether its
// thinking is sent back.
inline core::session::Event invocation(std::string provider = "lmstudio") {
    return core::session::Event::Invocation{std::move(provider), "qwen", "on"};
}
inline core::session::Event text(std::string text) {
    return core::session::Event::Response{core::session::ModelResponse::Text{std::move(text)}, {}};
}
inline core::session::Event thinking(std::string text) {
    return core::session::Event::Response{core::session::ModelResponse::Thinking{std::move(text)},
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
// Error and stop reason are independent: completed() has neither, and an answer cut by the token
// limit can carry both.
inline core::session::Event completed(
    std::optional<core::provider::ModelProviderError> error = std::nullopt,
    std::optional<core::session::StopReason> stop = std::nullopt) {
    core::session::Event::Completion completion;
    completion.info.stop_reason = std::move(stop);
    completion.error = std::move(error);
    return completion;
}
inline core::session::Event result(std::string id, core::session::ToolOutcome outcome) {
    return core::session::Event::ToolResult{std::move(id), std::move(outcome)};
}

}  // namespace fake
