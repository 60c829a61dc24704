/*
 * Merges a terminal parameter's modifiers into a key, clearing none already set.
 */
#include "tui/src/event/key.hpp"

namespace tui::event {

Key with_modifiers(Key key, std::uint32_t parameter) {
    // Without the zero case, 0 - 1 would wrap and set every modifier.
    std::uint32_t bits = parameter == 0 ? 0 : parameter - 1;
    key.shift = key.shift || (bits & 1) != 0;
    key.alt = key.alt || (bits & 2) != 0 || (bits & 32) != 0;
    key.ctrl = key.ctrl || (bits & 4) != 0;
    key.super = key.super || (bits & 8) != 0;
    return key;
}

}  // namespace tui::event
