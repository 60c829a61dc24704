#pragma once

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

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

// How the host keeps up the sessions that no worker of its own runs.
struct Upkeep {
    // How often it looks whether another process added to a watched session, and for events
    // to let go of.
    std::chrono::milliseconds period = std::chrono::seconds(1);
    // How long the events of a session that no worker, watch or request uses stay in memory;
    // they are read from the store when asked for again.
    std::chrono::milliseconds keep = std::chrono::seconds(5);
};

// The configured mode whose name matches the trimmed text, whatever the case of its letters.
core::transport::TransportResult<std::string> parse_mode(std::string_view text);

class Host : public core::transport::Transport {
  public:
    explicit Host(worker::ToolOptions options, Upkeep upkeep = {});
    ~Host() override;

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

    // Waits, without the table lock, until the session's worker has its tools: the extension
    // commands' names, or why the tools could not be made.
    core::transport::TransportResult<std::vector<std::string>> ready(
        const std::string& id, std::unique_lock<std::mutex>& table);

    // Ends the least recently used idle workers while the running ones would take more of the
    // process's descriptors than it can spare, before a new one starts.
    void make_room();
    // Hands an input that the hub has counted to the session's worker, starting one when needed.
    core::transport::TransportResult<void> deliver(const std::string& id, worker::Job::Input job);

    // Shows what another process added to the session while no worker of this server runs it;
    // one look-up of the store when nothing was added. A store that fails leaves what was shown.
    void reread(const std::string& id, hub::Hub& hub);
    // The session's hub with its events in memory until the pin goes.
    core::transport::TransportResult<std::pair<std::shared_ptr<hub::Hub>, hub::Pin>> pinned(
        const std::string& id);
    // One round of the upkeep: the watched sessions without a worker are read again, and the
    // events no one uses are let go of.
    void keep_up();

    worker::ToolOptions options_;
    Upkeep upkeep_;
    std::mutex table_mutex_;
    std::unordered_map<std::string, Live> sessions_;
    std::mutex upkeep_mutex_;
    std::condition_variable_any upkeep_wake_;
    std::jthread upkeeper_;  // last: it ends before the table goes
};

}  // namespace korvel::serve::host
