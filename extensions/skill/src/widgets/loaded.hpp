#pragma once

#include <cstddef>
#include <string>

#include "core/widget.hpp"
#include "extensions/skill/src/loaded.hpp"

// The status-bar item `skill.loaded`: "✦ " and the names of the skills the conversation loaded.
namespace skill::widgets::loaded {

class Loaded : public core::extension::widget::Widget {
  public:
    core::Spans render() const override;
    core::extension::widget::WidgetInfo info() const override;
    // Events arrive in session order from the first on, so their count is the next index.
    void feed(const core::session::Event& event) override;
    void update(const core::client::State&) override {}

  private:
    ::skill::loaded::Loaded loaded_;
    std::size_t next_index_ = 0;
    std::string text_;
};

}  // namespace skill::widgets::loaded
