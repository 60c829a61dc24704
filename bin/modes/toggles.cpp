/*
 * Decides a tool's toggle by an exact lookup and then one pass over the patterns that keeps the
 * longest match.
 */
#include "bin/modes/toggles.hpp"

namespace korvel::modes::config {

std::optional<bool> decide(const Toggles& toggles, std::string_view name) {
    if (auto exact = toggles.find(std::string(name)); exact != toggles.end()) return exact->second;
    std::optional<bool> decision;
    std::size_t longest = 0;
    for (const auto& [key, value] : toggles) {
        if (key.empty() || key.back() != '*' || !value) continue;
        std::string_view prefix(key.data(), key.size() - 1);
        if (!name.starts_with(prefix)) continue;
        // `*` has an empty prefix, whose length never exceeds the initial 0, so the first match
        // needs `!decision` to be taken.
        if (!decision || prefix.size() > longest) {
            decision = value;
            longest = prefix.size();
        }
    }
    return decision;
}

}  // namespace korvel::modes::config
