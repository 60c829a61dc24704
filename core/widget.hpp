#pragma once

#include <string>

#include "core/client.hpp"
#include "core/session.hpp"
#include "core/view.hpp"

namespace core::extension::widget {

struct WidgetInfo {
    std::string name;  // extension, a point, the widget: e.g. status.model
    std::string description;
};

// A status-bar item: it sees every recorded event in order and every new client state.
class Widget : public View {
  public:
    virtual WidgetInfo info() const = 0;
    virtual void feed(const session::Event& event) = 0;
    virtual void update(const client::State& state) = 0;
};

}  // namespace core::extension::widget
