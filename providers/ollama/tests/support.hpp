#pragma once

// A loopback fake of the Ollama server's API with scripted answers, and the helpers the
// provider's tests share.

#include <gtest/gtest.h>
#include <httplib.h>

#include <nlohmann/json.hpp>

#include <algorithm>
#include <chrono>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "core/session.hpp"
#include "net/tests/loopback.hpp"
#include "platform/env.hpp"
#include "providers/common/tests/events.hpp"
#include "providers/ollama/ollama.hpp"
#include "providers/openrouter/tests/describe.hpp"

namespace fake {

// A hand-written answer of the server.
inline std::string fixture(std::string_view name) {
    return loopback::fixture(OLLAMA_FIXTURES, name);
}

using loopback::Answer;

inline Answer ndjson(std::string text) {
    return {200, std::move(text), "application/x-ndjson", {}};
}

struct Received {
    std::string method;
    std::string path;
    httplib::Headers headers;
    std::string body;

    std::string header(const std::string& name) const {
        auto it = headers.find(name);
        return it == headers.end() ? std::string() : it->second;
    }
};

// The server's API: answers are taken in order per path (a path's last answer stays for the
// requests after it), an `api/show` of a model given its own answer takes that one; a path
// without answers gets a 404 with Ollama's error shape. Every answer may come after a delay.
class OllamaServer {
  public:
    OllamaServer() {
        auto handler = [this](const httplib::Request& request, httplib::Response& response) {
            Answer answer{404, R"({"error":"page not found"})"};
            std::chrono::milliseconds delay{};
            {
                std::lock_guard lock(mutex_);
                received_.push_back({request.method, request.path, request.headers, request.body});
                delay = delay_;
                most_at_once_ = std::max(most_at_once_, ++at_once_);
                auto model = models_.find(request.body);
                if (request.path == "/api/show" && model != models_.end()) {
                    answer = model->second;
                } else if (auto it = answers_.find(request.path);
                           it != answers_.end() && !it->second.empty()) {
                    answer = it->second.front();
                    if (it->second.size() > 1) it->second.pop_front();
                }
            }
            std::this_thread::sleep_for(delay);
            loopback::reply(response, answer);
            std::lock_guard lock(mutex_);
            --at_once_;
        };
        server_->Get(".*", handler);
        server_->Post(".*", handler);
    }

    std::string base() const { return server_.url(""); }

    void on(const std::string& path, Answer answer) {
        std::lock_guard lock(mutex_);
        answers_["/" + path].push_back(std::move(answer));
    }

    // The answer to `api/show` for the model, whatever the order of the requests.
    void on_model(const std::string& model, Answer answer) {
        std::lock_guard lock(mutex_);
        models_[nlohmann::json{{"model", model}}.dump()] = std::move(answer);
    }

    void delay_answers(std::chrono::milliseconds delay) {
        std::lock_guard lock(mutex_);
        delay_ = delay;
    }

    // The most requests that were being answered at the same time.
    int most_at_once() const {
        std::lock_guard lock(mutex_);
        return most_at_once_;
    }

    std::vector<Received> received() const {
        std::lock_guard lock(mutex_);
        return received_;
    }
    std::vector<Received> received(std::string_view path) const {
        std::vector<Received> found;
        for (auto& r : received())
            if (r.path == "/" + std::string(path)) found.push_back(r);
        return found;
    }

  private:
    mutable std::mutex mutex_;
    std::map<std::string, std::deque<Answer>> answers_;
    std::map<std::string, Answer> models_;  // by the request's body
    std::chrono::milliseconds delay_{};
    int at_once_ = 0;
    int most_at_once_ = 0;
    std::vector<Received> received_;
    loopback::HttpServer server_;  // last, so that it stops first
};

inline ollama::Ollama provider_at(const std::string& base) {
    loopback::bypass_proxies();
    auto provider = ollama::Ollama::with_base(base);
    EXPECT_TRUE(provider) << provider.error().message();
    return std::move(*provider);
}

// Sets an environment variable for the life of the object, then puts the old value back.
class ScopedEnv {
  public:
    ScopedEnv(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), old_(platform::env::get(name_)) {
        platform::env::set(name_, value);
    }
    ~ScopedEnv() { platform::env::set(name_, old_); }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

  private:
    std::string name_;
    std::optional<std::string> old_;
};

// A port on which nothing listens.
inline std::uint16_t closed_port() {
    auto listener = platform::tcp::Listener::loopback();
    EXPECT_TRUE(listener);
    return listener ? listener->port() : 1;
}

// Session building.
inline core::session::Event prompt(std::string text, std::vector<core::session::File> files = {}) {
    core::session::Event::Prompt p;
    p.provider = "ollama";
    p.text = std::move(text);
    p.attachments = std::move(files);
    return p;
}
inline core::session::Event invocation(std::string provider = "ollama") {
    return core::session::Event::Invocation{std::move(provider), "qwen3", "default"};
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
inline core::session::Event output(std::string id, std::string text) {
    return result(std::move(id), core::session::ToolOutcome::Output{
                                     {core::session::Content::Text{std::move(text)}}});
}

}  // namespace fake
