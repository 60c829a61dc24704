#include "tui/src/app/attachments.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/text.hpp"
#include "tui/src/app/editor/motion.hpp"
#include "tui/src/text.hpp"

namespace tui::app::attachments {

std::string Attachments::add(core::session::File file, const std::string& text) {
    for (std::size_t n = images_.size() + 1;; ++n) {
        auto label = fmt::format("[Image #{}]", n);
        bool held = std::any_of(images_.begin(), images_.end(),
                                [&](const auto& image) { return image.first == label; });
        if (held || text.find(label) != std::string::npos) continue;
        images_.emplace_back(label, std::move(file));
        return label;
    }
}

std::vector<core::session::File> Attachments::referenced(const std::string& text) const {
    std::vector<core::session::File> files;
    for (const auto& [label, file] : images_) {
        if (text.find(label) != std::string::npos) files.push_back(file);
    }
    return files;
}

void Attachments::sync(const std::string& text, std::vector<core::session::File>& attached) {
    std::vector<std::string> labels;
    for (const auto& [label, file] : images_) {
        if (text.find(label) != std::string::npos) labels.push_back(label);
    }
    if (labels == referenced_) return;
    attached = referenced(text);
    referenced_ = std::move(labels);
}

std::string Attachments::restore(std::string text, std::vector<core::session::File> files) {
    for (auto& file : files) {
        if (!text.empty()) {
            auto last = tui::text::decode(text, editor::motion::previous(text, text.size()));
            if (!core::text::is_white_space(last.code)) text += ' ';
        }
        text += add(std::move(file), text);
        text += ' ';
    }
    return text;
}

}  // namespace tui::app::attachments
