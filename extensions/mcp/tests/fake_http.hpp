/*
 * Serves canned HTTP answers to a client under test and keeps a log of what arrived. A request to
 * a registered route is parsed and appended to the log first; a POST to "/mcp" then goes to the
 * currently installed handler. The handler and the log are shared between the server's callbacks
 * and the test, so one mutex guards both, and tests read copies of the log.
 */
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "net/tests/loopback.hpp"

// A scripted Streamable HTTP server on 127.0.0.1 that records every request it gets.
namespace mcp::tests {

struct Received {
    std::string method;  // the HTTP method
    httplib::Headers headers;
    nlohmann::json body;  // null when it is not JSON

    // An absent header and an empty one both give an empty string; has() tells them apart.
    std::string header(const std::string& name) const {
        auto found = headers.find(name);
        return found == headers.end() ? std::string() : found->second;
    }
    bool has(const std::string& name) const { return headers.count(name) > 0; }
    // The is_object() check matters because value() throws on null, arrays and scalars.
    std::string rpc_method() const { return body.is_object() ? body.value("method", "") : ""; }
};

class FakeHttp {
  public:
    // Answers one POST; the default gives 202 to notifications and an empty result to requests.
    using Handler = std::function<void(const Received&, httplib::Response&)>;

    FakeHttp() {
        server_->Post("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
            Received received = record("POST", req);
            Handler handler;
            {
                // Copied so that the handler runs without the lock: it may be slow, or call
                // received() or on_post(), which would deadlock on this non-recursive mutex.
                std::lock_guard lock(mutex_);
                handler = handler_;
            }
            handler(received, res);
        });
        server_->Delete("/mcp", [this](const httplib::Request& req, httplib::Response& res) {
            record("DELETE", req);
            res.status = 200;
        });
        server_->Get("/elsewhere", [this](const httplib::Request& req, httplib::Response& res) {
            record("GET", req);
            res.status = 200;
        });
    }

    // A POST that has already copied the previous handler still finishes with it.
    void on_post(Handler handler) {
        std::lock_guard lock(mutex_);
        handler_ = std::move(handler);
    }

    std::string url() const { return server_.url("/mcp"); }
    std::string url(std::string_view path) const { return server_.url(path); }

    std::vector<Received> received() {
        std::lock_guard lock(mutex_);
        return received_;
    }
    // The JSON-RPC methods of the POSTs, in order.
    std::vector<std::string> methods() {
        std::vector<std::string> names;
        // Walks a snapshot, so no lock is held here. Requests other than POST show up as their
        // HTTP method, such as "DELETE".
        for (const auto& r : received())
            names.push_back(r.method == "POST" ? r.rpc_method() : r.method);
        return names;
    }

  private:
    Received record(std::string method, const httplib::Request& req) {
        Received received{std::move(method), req.headers,
                          nlohmann::json::parse(req.body, nullptr, false)};
        if (received.body.is_discarded()) received.body = nullptr;
        std::lock_guard lock(mutex_);
        received_.push_back(received);
        return received;
    }

    static void standard(const Received& received, httplib::Response& res) {
        // contains() is false for a null body, so input that is not JSON gets 202 as well.
        if (!received.body.contains("id")) {
            res.status = 202;
            return;
        }
        nlohmann::json answer = {
            {"jsonrpc", "2.0"}, {"id", received.body["id"]}, {"result", nlohmann::json::object()}};
        res.set_content(answer.dump(), "application/json");
    }

    std::mutex mutex_;
    Handler handler_ = standard;
    std::vector<Received> received_;
    loopback::HttpServer server_;  // last, so that it stops first
};

// The JSON-RPC answer with `result` to the request.
inline std::string result_for(const Received& received, nlohmann::json result) {
    // The request must carry an id: operator[] on a const object does not add a missing key, and
    // reading one is undefined.
    return nlohmann::json{{"jsonrpc", "2.0"}, {"id", received.body["id"]}, {"result", result}}
        .dump();
}

}  // namespace mcp::tests
