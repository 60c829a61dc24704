#pragma once

#include "core/saturating.hpp"
#include "core/session.hpp"

namespace korvel::agent {

// Adds the counts, which stay at their largest value past it; the cost is the sum of the costs
// present, absent while none is.
inline void add(core::session::Usage& total, const core::session::Usage& more) {
    total.input = core::saturating_add(total.input, more.input);
    total.output = core::saturating_add(total.output, more.output);
    total.cache_read = core::saturating_add(total.cache_read, more.cache_read);
    total.cache_write = core::saturating_add(total.cache_write, more.cache_write);
    total.reasoning = core::saturating_add(total.reasoning, more.reasoning);
    if (more.cost) total.cost = total.cost.value_or(0) + *more.cost;
}

}  // namespace korvel::agent
