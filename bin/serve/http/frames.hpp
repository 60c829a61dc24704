#pragma once

#include <memory>
#include <string>

#include "core/transport.hpp"

// The event frames of the streams. Every watcher of a session gets the same events, so each
// frame is encoded once and its bytes shared by every stream that sends it.
namespace korvel::serve::http::frames {

// "event: event", the id and the event's document.
std::shared_ptr<const std::string> event(const core::transport::watch::Update::Event& event);

}  // namespace korvel::serve::http::frames
