#pragma once

#include <variant>

#include "core/session.hpp"

namespace provider_common {

// Whether an item of an answer is progress for the no-progress limit: new text, thinking or
// argument bytes. A block's start, provider state (signatures, redacted thinking) and usage
// are not, so that a service that sends only those cannot keep a silent answer alive.
inline bool adds_content(const core::session::ModelResponse& item) {
    using R = core::session::ModelResponse;
    if (const auto* text = std::get_if<R::Text>(&item.kind)) return !text->text.empty();
    if (const auto* thinking = std::get_if<R::Thinking>(&item.kind)) return !thinking->text.empty();
    if (const auto* arguments = std::get_if<R::ToolArguments>(&item.kind))
        return !arguments->arguments.empty();
    return false;
}

}  // namespace provider_common
