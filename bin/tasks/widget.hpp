#pragma once

#include <chrono>
#include <functional>
#include <utility>

#include "bin/tasks/tasks.hpp"
#include "core/widget.hpp"

namespace korvel::tasks::widget {

using Clock = std::function<core::Time()>;

// The status-bar item `core.tasks`: one running task at a time, a different one each second.
class Running : public core::extension::widget::Widget {
  public:
    explicit Running(
        Tasks tasks, Clock clock = [] { return std::chrono::system_clock::now(); })
        : tasks_(std::move(tasks)), clock_(std::move(clock)) {}

    core::extension::widget::WidgetInfo info() const override {
        return {"core.tasks", "Tasks that run, with what they do and how long they have run."};
    }
    core::Spans render() const override;
    void feed(const core::session::Event&) override {}
    void update(const core::client::State&) override {}

  private:
    Tasks tasks_;
    Clock clock_;
};

}  // namespace korvel::tasks::widget
