#pragma once

#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "core/command.hpp"

// The one-shot task of an extension command.
namespace extension_common::command {

using Work = std::move_only_function<core::extension::command::CommandOutput()>;

// A task titled "/ {text}" that shows a spinner until its first advance, and from then on
// (even after a cancel) a blue "/". The first advance runs the work; an advance without work
// returns an empty output.
std::unique_ptr<core::extension::command::CommandTask> once(std::string_view text, Work work);

}  // namespace extension_common::command
