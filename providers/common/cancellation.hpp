#pragma once

#include "core/iterator.hpp"
#include "core/provider.hpp"
#include "core/session.hpp"

namespace provider_common::cancellation {

// The events, ending without an item as soon as `cancelled` answers true: it is asked before
// and after each pull, and an event pulled while it turned true is dropped. The wrapped sequence
// (and with it any HTTP response) is released when it ends or is cancelled. For a pull to end
// promptly while it waits for the network, the provider's requests watch the same check.
core::IteratorPtr<core::session::Event> stream(core::IteratorPtr<core::session::Event> events,
                                               core::provider::CancellationCheck cancelled);

}  // namespace provider_common::cancellation
