#pragma once

#include <memory>

#include "bin/serve/http/guard.hpp"
#include "core/transport.hpp"

namespace korvel::serve::http {

// What every request thread shares; it never changes after start-up.
struct Context {
    guard::Guard guard;
    std::shared_ptr<core::transport::Transport> transport;
};

}  // namespace korvel::serve::http
