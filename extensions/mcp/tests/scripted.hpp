/*
 * Stands in for an MCP connection: the opener builds a numbered transport per call, and each
 * transport records a request or notification before handing it to the script's function for the
 * reply. One shared Script outlives the transports, so a test can still read the sent calls and
 * the open and close counts after a client has dropped them. The mutex guards those records, while
 * the answering functions run outside it. A test sets `request` before the first request goes out.
 */
#pragma once

#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "extensions/mcp/connection.hpp"
#include "extensions/mcp/transport/transport.hpp"

// An in-memory transport whose answers a test scripts, and which records what it was sent.
namespace mcp::tests {

struct Sent {
    std::string method;
    nlohmann::json params;
    protocol::headers::Lines headers;
    core::Duration timeout;
    bool notification = false;
    bool answering = false;  // whether server requests were answered when it was sent
    int transport = 0;       // which transport of the script, from 1
};

using Answer = std::expected<protocol::Reply, error::Error>;

// What every transport of one script shares.
struct Script {
    // Has no default, unlike `notify`: calling it while empty throws std::bad_function_call.
    std::function<Answer(const transport::Call&)> request;
    std::function<std::expected<void, error::Error>(const transport::Call&)> notify =
        [](const transport::Call&) { return std::expected<void, error::Error>(); };
    status::TransportKind kind = status::TransportKind::Http;

    std::mutex mutex;
    std::vector<Sent> sent;
    int opened = 0;
    int closed = 0;            // transports destroyed
    bool closed_flag = false;  // what `is_closed` reports for the newest transport

    std::vector<std::string> methods() {
        std::lock_guard lock(mutex);
        std::vector<std::string> names;
        for (const auto& s : sent)
            names.push_back(s.method);
        return names;
    }
};

class Scripted final : public transport::Transport {
  public:
    Scripted(std::shared_ptr<Script> script, int number)
        : script_(std::move(script)), number_(number) {}
    ~Scripted() override {
        std::lock_guard lock(script_->mutex);
        ++script_->closed;
    }

    status::TransportKind kind() const override { return script_->kind; }
    std::expected<protocol::Reply, error::Error> request(transport::Call call) override {
        // The lock taken by `record` is released before the script's function runs, so that
        // function may itself call `methods()` or lock the mutex.
        record(call, false);
        return script_->request(call);
    }
    std::expected<void, error::Error> notify(transport::Call call) override {
        record(call, true);
        return script_->notify(call);
    }
    void answer_requests(bool answering) override { answering_ = answering; }
    bool is_closed() const override {
        std::lock_guard lock(script_->mutex);
        // A replaced transport never reports closed: with `opened` at 2, setting the flag affects
        // number 2 only.
        return script_->closed_flag && number_ == script_->opened;
    }

  private:
    void record(const transport::Call& call, bool notification) {
        std::lock_guard lock(script_->mutex);
        // Positional initialisation: these values must stay in the order of the fields of Sent.
        script_->sent.push_back({call.method, call.params, call.headers, call.timeout, notification,
                                 answering_, number_});
    }

    std::shared_ptr<Script> script_;
    int number_;
    bool answering_ = false;
};

// Opens a new scripted transport each time.
inline client::Opener opener(std::shared_ptr<Script> script) {
    return [script](const core::store::mcp::McpServer&, core::Duration)
               -> std::expected<std::unique_ptr<transport::Transport>, error::Error> {
        int number;
        {
            std::lock_guard lock(script->mutex);
            // The number is taken and the flag cleared under one lock, so a reopened connection
            // starts out as open.
            number = ++script->opened;
            script->closed_flag = false;
        }
        return std::make_unique<Scripted>(script, number);
    };
}

}  // namespace mcp::tests
