#pragma once

#include "core/session.hpp"

namespace korvel::agent {

// Adds the counts; the cost is the sum of the costs present, absent while none is.
inline void add(core::session::Usage& total, const core::session::Usage& more) {
    total.input += more.input;
    total.output += more.output;
    total.cache_read += more.cache_read;
    total.cache_write += more.cache_write;
    total.reasoning += more.reasoning;
    if (more.cost) total.cost = total.cost.value_or(0) + *more.cost;
}

}  // namespace korvel::agent
