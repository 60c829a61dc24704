/*
 * Joins a turn to its background tasks: their events follow the caller's pending ones, and an
 * interruption stops them before the caller's observer hears of it.
 */
#include "bin/tasks/observed.hpp"

#include <iterator>

namespace korvel::tasks {

TimedEvents Observed::pending() {
    TimedEvents events = observer_.pending();
    TimedEvents delivered = tasks_.drain();
    events.insert(events.end(), std::make_move_iterator(delivered.begin()),
                  std::make_move_iterator(delivered.end()));
    return events;
}

void Observed::interrupted() {
    tasks_.interrupt();
    observer_.interrupted();
}

}  // namespace korvel::tasks
