#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/client.hpp"
#include "core/session.hpp"
#include "core/store.hpp"
#include "core/time.hpp"
#include "core/transport.hpp"

// The JSON documents that `serve` sends. nlohmann's objects keep their members in byte order at
// every depth, which is the order on the wire.
namespace korvel::serve::http::wire::response {

nlohmann::json error(const core::transport::TransportError& error);
// An error document with a code of the server's own, such as "forbidden".
nlohmann::json error(std::string_view code, std::string_view message);
nlohmann::json session_info(const core::store::SessionInfo& info);
nlohmann::json page(const core::store::Page<core::store::SessionInfo>& page);
nlohmann::json event(std::size_t index, core::Time time, const core::session::Event& event);
nlohmann::json state(const core::client::State& state);
nlohmann::json session(const core::session::Session& session, const core::client::State& state);
nlohmann::json accepted(bool queued);

}  // namespace korvel::serve::http::wire::response
