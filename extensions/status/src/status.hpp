#pragma once

#include "core/extension.hpp"

namespace status {

// The extension "status": the command `usage`, then the widgets of the model, the context, the
// speed, the cost and the sending state, all new and derived from the session's events alone.
struct Status {
    static core::extension::Extension extension();
};

}  // namespace status
