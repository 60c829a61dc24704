#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <utility>

#include "core/widget.hpp"
#include "extensions/status/src/responses.hpp"

// `status.speed`: the output tokens per second of the main conversation's latest completed call.
namespace status::widgets::speed {

class Speed final : public core::extension::widget::Widget {
  public:
    explicit Speed(std::shared_ptr<responses::Shared> responses)
        : responses_(std::move(responses)) {}
    core::Spans render() const override;
    core::extension::widget::WidgetInfo info() const override;
    // Completions with an error, tasks' completions and calls without output or time keep the
    // previous speed.
    void feed(std::size_t index, core::Time time, const core::session::Event& event) override;
    void update(const core::client::State&) override {}

  private:
    std::optional<std::uint64_t> speed_;
    std::shared_ptr<responses::Shared> responses_;
};

}  // namespace status::widgets::speed
