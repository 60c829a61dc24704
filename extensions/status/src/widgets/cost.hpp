#pragma once

#include <memory>
#include <utility>

#include "core/widget.hpp"
#include "extensions/status/src/responses.hpp"

// `status.cost`: the price of every response of the session, tasks' and rolled-back ones too.
namespace status::widgets::cost {

class Cost final : public core::extension::widget::Widget {
  public:
    explicit Cost(std::shared_ptr<responses::Shared> responses)
        : responses_(std::move(responses)) {}
    core::Spans render() const override;
    core::extension::widget::WidgetInfo info() const override;
    void feed(std::size_t index, core::Time time, const core::session::Event& event) override {
        responses_->feed(index, time, event);
    }
    void update(const core::client::State&) override {}

  private:
    std::shared_ptr<responses::Shared> responses_;
};

}  // namespace status::widgets::cost
