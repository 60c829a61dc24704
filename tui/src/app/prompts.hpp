#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace tui::app::prompts {

// The prompts sent before, browsed with Up and Down.
class Prompts {
  public:
    // Ends browsing; appends the text unless it equals the last entry.
    void push(std::string text);
    // One entry back; the current text is kept when browsing starts.
    std::optional<std::string> previous(const std::string& current);
    // One entry forward; past the newest, browsing ends and the kept text comes back.
    std::optional<std::string> next();

    // The entry moved to last, while browsing.
    std::optional<std::string> current() const {
        if (!position_) return std::nullopt;
        return entries_[*position_];
    }
    bool browsing() const { return position_.has_value(); }
    const std::vector<std::string>& entries() const { return entries_; }

  private:
    std::vector<std::string> entries_;
    std::optional<std::size_t> position_;
    std::string stash_;
};

}  // namespace tui::app::prompts
