#pragma once

#include <memory>
#include <utility>

#include "core/widget.hpp"
#include "extensions/status/src/responses.hpp"

// `status.context`: the tokens of the main conversation's context, with the share of the model's
// context window when it is known.
namespace status::widgets::context {

class Context final : public core::extension::widget::Widget {
  public:
    explicit Context(std::shared_ptr<responses::Shared> responses)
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

}  // namespace status::widgets::context
