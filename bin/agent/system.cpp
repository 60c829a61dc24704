/*
 * Builds system text from optional parts. `resolve` gathers the extensions' instructions in order,
 * and `compose` puts a base before the text of a session's prompt; both leave skipping and
 * separating to `join`.
 */
#include "bin/agent/system.hpp"

#include "bin/agent/recording.hpp"
#include "core/text.hpp"

namespace korvel::agent::system {

using core::session::Event;

std::optional<std::string> join(const std::vector<std::optional<std::string>>& parts) {
    std::optional<std::string> joined;
    for (const auto& part : parts) {
        // A skipped part leaves no separator behind, and when all are skipped the result is
        // nullopt, not an empty string.
        if (!part || core::text::is_blank(*part)) continue;
        if (joined)
            *joined += "\n\n---\n\n";
        else
            joined.emplace();
        *joined += *part;
    }
    return joined;
}

std::optional<std::string> resolve(const std::vector<core::extension::Extension>& extensions) {
    std::vector<std::optional<std::string>> parts;
    for (const auto& extension : extensions)
        for (const auto& item : extension.items)
            if (auto* instructions =
                    std::get_if<core::extension::ExtensionType::Instructions>(&item.kind))
                parts.emplace_back(instructions->text);
    return join(parts);
}

std::optional<std::string> compose(const std::optional<std::string>& base,
                                   const core::session::Session& session) {
    std::optional<std::string> from_prompt;
    // `conversation` has rollbacks applied, so a prompt that was rolled back cannot supply the
    // text.
    auto entries = conversation(session);
    for (auto it = entries.rbegin(); it != entries.rend(); ++it) {
        auto* prompt = std::get_if<Event::Prompt>(&it->event->kind);
        // The latest prompt that has a system text wins; later prompts without one do not cancel
        // it.
        if (prompt && prompt->system) {
            from_prompt = prompt->system;
            break;
        }
    }
    return join({base, from_prompt});
}

}  // namespace korvel::agent::system
