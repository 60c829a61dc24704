#pragma once

#include <optional>
#include <string>

#include "core/widget.hpp"

// `status.model`: the model in use, the one the state selects before the one of the latest prompt.
namespace status::widgets::model {

struct ModelLabel {
    std::string provider;  // "{account}@{provider}" with an account
    std::string name;
    std::string variant;
    bool fast = false;
};

class Model final : public core::extension::widget::Widget {
  public:
    core::Spans render() const override;
    core::extension::widget::WidgetInfo info() const override;
    void feed(std::size_t index, core::Time time, const core::session::Event& event) override;
    void update(const core::client::State& state) override;

  private:
    std::optional<ModelLabel> prompted_;
    std::optional<ModelLabel> selected_;
    std::optional<std::string> variant_;
};

}  // namespace status::widgets::model
