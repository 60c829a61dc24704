#pragma once

#include <cstddef>
#include <memory>
#include <string_view>
#include <vector>

#include "core/session.hpp"
#include "core/widget.hpp"
#include "tui/src/widget.hpp"

namespace korvel::interactive::status {

// The bar group a widget of this name is drawn in.
tui::widget::Placement placement(std::string_view name);

// Feeds the session's events to the tool set's status widgets, each event once.
class Status {
  public:
    explicit Status(tui::widget::Widgets widgets) : widgets_(std::move(widgets)) {}

    // Feeds the events recorded since the last call.
    void sync(const core::session::Session& session);
    // Replaces the widgets; the next sync feeds every event again.
    void reset(std::vector<std::unique_ptr<core::extension::widget::Widget>> widgets);
    // After loading a stored session: its widgets also see an interruption, so that none shows a
    // turn as still running.
    void restore(const core::session::Session& session);

    const tui::widget::Widgets& widgets() const { return widgets_; }
    std::size_t fed() const { return fed_; }

  private:
    tui::widget::Widgets widgets_;
    std::size_t fed_ = 0;
};

}  // namespace korvel::interactive::status
