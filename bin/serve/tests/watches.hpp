#pragma once

#include <memory>
#include <string>
#include <utility>

#include "bin/serve/hub.hpp"

namespace korvel::serve::testing {

// A transport that serves only the watches of one hub: what the HTTP streams of a load test
// need, without sessions or workers.
class Watches : public core::transport::Transport {
  public:
    explicit Watches(std::shared_ptr<hub::Hub> hub) : hub_(std::move(hub)) {}

    core::transport::TransportResult<
        std::unique_ptr<core::TimedIterator<core::transport::watch::Update>>>
    watch_session(const std::string&, std::size_t from) override {
        return hub_->watch(from);
    }
    core::transport::TransportResult<core::store::Page<core::store::SessionInfo>> list_sessions(
        const core::store::SessionQuery&) override {
        return none();
    }
    core::transport::TransportResult<core::store::SessionInfo> create_session(
        const core::transport::session::CreateSession&) override {
        return none();
    }
    core::transport::TransportResult<std::pair<core::session::Session, core::client::State>>
    get_session(const std::string&) override {
        return none();
    }
    core::transport::TransportResult<void> update_session(
        const core::transport::session::UpdateSession&) override {
        return none();
    }
    core::transport::TransportResult<void> remove_session(const std::string&) override {
        return none();
    }
    core::transport::TransportResult<bool> send_input(
        const core::transport::input::SendInput&) override {
        return none();
    }

  private:
    static std::unexpected<core::transport::TransportError> none() {
        return std::unexpected(core::transport::TransportError{
            core::transport::TransportError::Kind::Unreachable, "no"});
    }
    std::shared_ptr<hub::Hub> hub_;
};

}  // namespace korvel::serve::testing
