#include "tui/src/markdown/inline/emphasis.hpp"

#include <algorithm>
#include <array>
#include <cstddef>

namespace tui::markdown::inlines::emphasis {

namespace {

using Delimiter = Kind::Delimiter;

int marker_index(char marker) {
    return marker == '*' ? 0 : marker == '_' ? 1 : 2;
}

bool allowed(const Delimiter& opener, const Delimiter& closer) {
    if (opener.marker == '~') return true;
    bool either_both = (opener.open && opener.close) || (closer.open && closer.close);
    if (!either_both) return true;
    return (opener.length + closer.length) % 3 != 0 ||
           (opener.length % 3 == 0 && closer.length % 3 == 0);
}

// How many matches of each kind enclose a token: kept as differences and summed at the end,
// so that deeply nested matches stay linear.
struct Counts {
    int bold = 0;
    int italic = 0;
    int strike = 0;
};

}  // namespace

void resolve(std::vector<Token>& tokens) {
    // Per marker: the indices of earlier runs that can still open, in order. A run skipped by a
    // closer stays; runs between a matched pair become inert and leave.
    std::array<std::vector<std::size_t>, 3> openers;
    // Per marker and kind of closer (both-flanking, length mod 3): the stack size below which
    // no opener can match such a closer.
    std::array<std::array<std::size_t, 6>, 3> bottom{};
    std::vector<Counts> diff;
    auto delimiter = [&](std::size_t i) { return std::get_if<Delimiter>(&tokens[i].kind.value); };
    auto pop = [&](int marker) {
        auto& stack = openers[marker];
        stack.pop_back();
        for (auto& floor : bottom[marker])
            floor = std::min(floor, stack.size());
    };

    for (std::size_t i = 0; i < tokens.size(); ++i) {
        auto* closer = delimiter(i);
        if (!closer) continue;
        auto& stack = openers[marker_index(closer->marker)];
        if (i > 0 && closer->close) {
            auto key = (closer->open ? 3 : 0) + closer->length % 3;
            auto& floor = bottom[marker_index(closer->marker)][key];
            while (closer->remaining > 0) {
                std::size_t found = stack.size();
                for (std::size_t k = stack.size(); k > floor; --k) {
                    if (allowed(*delimiter(stack[k - 1]), *closer)) {
                        found = k - 1;
                        break;
                    }
                }
                if (found == stack.size()) {
                    floor = stack.size();
                    break;
                }
                std::size_t o = stack[found];
                auto* opener = delimiter(o);
                if (diff.empty()) diff.resize(tokens.size() + 1);
                std::size_t used = 1;
                if (closer->marker == '~') {
                    ++diff[o + 1].strike, --diff[i].strike;
                    used = 2;
                } else if (opener->remaining >= 2 && closer->remaining >= 2) {
                    ++diff[o + 1].bold, --diff[i].bold;
                    used = 2;
                } else {
                    ++diff[o + 1].italic, --diff[i].italic;
                }
                // Every run between the pair becomes inert.
                // Every run between the pair becomes inert (those that cannot open are behind
                // us already and never looked at again).
                for (int m = 0; m < 3; ++m)
                    while (!openers[m].empty() && openers[m].back() > o) {
                        auto* inert = delimiter(openers[m].back());
                        inert->open = inert->close = false;
                        pop(m);
                    }
                opener->remaining -= std::min(used, opener->remaining);
                closer->remaining -= std::min(used, closer->remaining);
                if (opener->remaining == 0) pop(marker_index(closer->marker));
            }
        }
        if (closer->open && closer->remaining > 0) stack.push_back(i);
    }

    if (diff.empty()) return;
    Counts running;
    for (std::size_t i = 0; i < tokens.size(); ++i) {
        running.bold += diff[i].bold;
        running.italic += diff[i].italic;
        running.strike += diff[i].strike;
        auto& style = tokens[i].style;
        style.bold |= running.bold > 0;
        style.italic |= running.italic > 0;
        style.strikethrough |= running.strike > 0;
    }
}

}  // namespace tui::markdown::inlines::emphasis
