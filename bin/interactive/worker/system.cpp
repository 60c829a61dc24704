/*
 * Composes the prompt from the session and the given text and cuts whitespace at its end alone, so
 * leading indentation still shows; an absent prompt and a blank one look the same.
 */
#include "bin/interactive/worker/system.hpp"

#include "bin/agent/system.hpp"
#include "core/text.hpp"

namespace korvel::interactive::worker::system {

core::Spans view(const core::session::Session& session, const std::optional<std::string>& text) {
    auto prompt = agent::system::compose(text, session);
    if (!prompt || core::text::is_blank(*prompt))
        return {core::Span::text("The system prompt is empty.", {.dim = true})};
    return {core::Span::text(std::string(core::text::trim_end(*prompt)))};
}

}  // namespace korvel::interactive::worker::system
