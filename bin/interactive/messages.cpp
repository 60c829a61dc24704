/*
 * Adds answers to the copied conversation, marked as responses; an answer of spaces alone adds
 * nothing.
 */
#include "bin/interactive/messages.hpp"

#include "core/text.hpp"

namespace korvel::interactive::messages {

void end(Messages& messages, const std::optional<std::string>& answer) {
    if (answer && !core::text::is_blank(*answer)) messages.push_back({*answer, true});
}

}  // namespace korvel::interactive::messages
