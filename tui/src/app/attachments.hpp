#pragma once

#include <string>
#include <utility>
#include <vector>

#include "core/session.hpp"

namespace tui::app::attachments {

// Images pasted into the prompt, referenced from its text by "[Image #n]" labels. A number is
// never given to a second image while the first is held, even once its label left the text.
class Attachments {
  public:
    // Stores the file under the first free label and returns the label.
    std::string add(core::session::File file, const std::string& text);
    // The held images whose labels occur in the text, in the order they were added.
    std::vector<core::session::File> referenced(const std::string& text) const;
    // Brings the state's attachment list up to date when the labels in the text changed.
    void sync(const std::string& text, std::vector<core::session::File>& attached);
    // Appends the labels of files that come back with a text; the caller marks them as atoms.
    std::string restore(std::string text, std::vector<core::session::File> files);

    const std::vector<std::pair<std::string, core::session::File>>& images() const {
        return images_;
    }

  private:
    std::vector<std::pair<std::string, core::session::File>> images_;
    std::vector<std::string> referenced_;
};

}  // namespace tui::app::attachments
