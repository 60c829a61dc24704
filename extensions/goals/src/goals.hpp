#pragma once

#include <string_view>

#include "core/extension.hpp"

namespace goals {

// What the model is told about keeping its goals.
extern const std::string_view instructions;

// The goals extension: goals that the model keeps for the conversation, derived from the
// session's goal calls every time they are needed.
struct Goals {
    // The instructions, the tools `goal_create`, `goal_update` and `goal_list`, the command
    // `goals` and a new widget `goals.progress`.
    static core::extension::Extension extension();
};

}  // namespace goals
