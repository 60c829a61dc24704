#pragma once

#include "bin/tools/tasks/tasks.hpp"
#include "core/widget.hpp"

namespace korvel::tasks::widget {

// The status-bar item `core.tasks`: the running tasks of a conversation. It shows nothing while
// no task runs, which is always so until the task tools exist.
class Running : public core::extension::widget::Widget {
  public:
    explicit Running(Tasks tasks) : tasks_(std::move(tasks)) {}

    core::extension::widget::WidgetInfo info() const override {
        return {"core.tasks", "Tasks that run, with what they do and how long they have run."};
    }
    core::Spans render() const override { return {}; }
    void feed(const core::session::Event&) override {}
    void update(const core::client::State&) override {}

  private:
    Tasks tasks_;
};

}  // namespace korvel::tasks::widget
