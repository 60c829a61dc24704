#pragma once

#include "core/channel.hpp"
#include "tui/src/event/event.hpp"
#include "tui/src/terminal/size.hpp"

namespace tui::event::resize {

// The resize thread's body: every 100 milliseconds sends the console size when it has changed
// since the last one sent (at first `start`); ends when the UI is gone.
void run(core::Sender<Event> events, terminal::Size start);

}  // namespace tui::event::resize
