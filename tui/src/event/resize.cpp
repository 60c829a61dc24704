/*
 * Polls the console size on a sleeping loop that ends only when a send fails.
 */
#include "tui/src/event/resize.hpp"

#include <chrono>
#include <thread>

namespace tui::event::resize {

void run(core::Sender<Event> events, terminal::Size start) {
    using namespace std::chrono_literals;
    auto last = start;
    while (true) {
        std::this_thread::sleep_for(100ms);
        auto size = terminal::size();
        // A failed query leaves `last` alone; a change undone between two polls goes unsent.
        if (!size || *size == last) continue;
        last = *size;
        if (!events.send(Resize{size->columns, size->rows})) return;
    }
}

}  // namespace tui::event::resize
