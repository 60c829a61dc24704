/*
 * Compares names byte by byte after folding only `A` to `Z`, so `PLAN` equals `plan`; differing
 * lengths fail at once.
 */
#include "bin/modes/names.hpp"

namespace korvel::modes {

namespace {

char fold(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

bool same_name(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        if (fold(a[i]) != fold(b[i])) return false;
    }
    return true;
}

}  // namespace korvel::modes
