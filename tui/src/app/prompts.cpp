/*
 * Keeps the sent prompts and a position that is set only while browsing; `stash_` holds the unsent
 * text meanwhile.
 */
#include "tui/src/app/prompts.hpp"

#include <utility>

namespace tui::app::prompts {

void Prompts::push(std::string text) {
    position_.reset();
    stash_.clear();
    if (entries_.empty() || entries_.back() != text) entries_.push_back(std::move(text));
}

std::optional<std::string> Prompts::previous(const std::string& current) {
    if (!position_) {
        if (entries_.empty()) return std::nullopt;
        stash_ = current;
        position_ = entries_.size() - 1;
    } else {
        // At the oldest entry nothing is returned, but browsing goes on from there.
        if (*position_ == 0) return std::nullopt;
        --*position_;
    }
    return entries_[*position_];
}

std::optional<std::string> Prompts::next() {
    if (!position_) return std::nullopt;
    if (*position_ + 1 >= entries_.size()) {
        position_.reset();
        return std::exchange(stash_, {});
    }
    ++*position_;
    return entries_[*position_];
}

}  // namespace tui::app::prompts
