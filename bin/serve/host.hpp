#pragma once

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

#include "bin/serve/hub.hpp"
#include "bin/serve/worker.hpp"
#include "core/transport.hpp"

// The sessions of `serve`: a table of the opened ones, each with its hub and, while it runs, its
// worker. Locks are taken in the order gate, table, hub; no gate is taken under the table lock.
namespace korvel::serve::host {

// One opened session.
struct Live {
    std::optional<worker::Worker> worker;  // none for a session opened only to read or watch
    std::shared_ptr<hub::Hub> hub;
    // Serialises the operations that may start or feed the worker.
    std::shared_ptr<std::mutex> gate = std::make_shared<std::mutex>();
    std::chrono::steady_clock::time_point used{};  // when an input last needed the worker
};

// The configured mode whose name matches the trimmed text, whatever the case of its letters.
core::transport::TransportResult<std::string> parse_mode(std::string_view text);

class Host : public core::transport::Transport {
  public:
    explicit Host(worker::ToolOptions options) : options_(std::move(options)) {}

    core::transport::TransportResult<core::store::Page<core::store::SessionInfo>> list_sessions(
        const core::store::SessionQuery& query) override;
    core::transport::TransportResult<core::store::SessionInfo> create_session(
        const core::transport::session::CreateSession& request) override;
    core::transport::TransportResult<std::pair<core::session::Session, core::client::State>>
    get_session(const std::string& id) override;
    core::transport::TransportResult<void> update_session(
        const core::transport::session::UpdateSession& request) override;
    core::transport::TransportResult<void> remove_session(const std::string& id) override;
    core::transport::TransportResult<
        std::unique_ptr<core::TimedIterator<core::transport::watch::Update>>>
    watch_session(const std::string& id, std::size_t from) override;
    core::transport::TransportResult<bool> send_input(
        const core::transport::input::SendInput& request) override;

    // The session's hub, loaded from the store when it is not open yet.
    core::transport::TransportResult<std::shared_ptr<hub::Hub>> hub(const std::string& id);

  private:
    // Makes sure that the session has a running worker; the returned lock of the table is held
    // while the caller feeds it, and the gate (taken first) until the caller returns.
    core::transport::TransportResult<std::unique_lock<std::mutex>> running(
        const std::string& id, std::unique_lock<std::mutex>& gate);

    // Ends the least recently used idle workers while the running ones would take more of the
    // process's descriptors than it can spare, before a new one starts.
    void make_room();
    // Hands an input that the hub has counted to the session's worker, starting one when needed.
    core::transport::TransportResult<void> deliver(const std::string& id, worker::Job::Input job);

    worker::ToolOptions options_;
    std::mutex table_mutex_;
    std::unordered_map<std::string, Live> sessions_;
};

}  // namespace korvel::serve::host
