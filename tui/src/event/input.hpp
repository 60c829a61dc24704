#pragma once

#include <chrono>
#include <memory>

#include "core/channel.hpp"
#include "platform/terminal.hpp"
#include "tui/src/event/event.hpp"

namespace tui::event::input {

// The decoding thread's body: reads console input through `reader` on a reader thread of its own,
// decodes it and sends keys, pastes and cursor reports. A lone ESC (or ESC "O", ESC "[") that no
// more bytes follow within `escape_timeout` is taken as keys; a paste or control string that no
// byte follows within the decoder's `open_pause` is taken as ended (a paste may still go on, see
// `Decoder::end_open`). Returns when the input ends or a send fails; the reader is stopped then,
// so that nothing more is taken from the terminal.
void run(core::Sender<Event> events, std::chrono::milliseconds escape_timeout,
         std::shared_ptr<platform::terminal::Reader> reader);

}  // namespace tui::event::input
