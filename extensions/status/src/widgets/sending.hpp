#pragma once

#include "core/widget.hpp"
#include "extensions/status/src/phase.hpp"

// `status.sending`: a spinner while a turn or a command runs, a gray "↑" otherwise.
namespace status::widgets::sending {

class Sending final : public core::extension::widget::Widget {
  public:
    core::Spans render() const override;
    core::extension::widget::WidgetInfo info() const override;
    void feed(std::size_t, core::Time, const core::session::Event& event) override {
        phase_ = phase::next(phase_, event);
    }
    void update(const core::client::State& state) override {
        busy_ = state.activity && !state.activity->interrupted;
    }

  private:
    bool busy_ = false;
    phase::Phase phase_ = phase::Phase::Idle;
};

}  // namespace status::widgets::sending
