#pragma once

#include <cstddef>
#include <string>

#include "core/client.hpp"
#include "core/session.hpp"
#include "core/time.hpp"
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
    // One recorded event with its position in the session (from 0) and the time it was
    // recorded; every event once, in order. Hosts call this form. Widgets that need neither the
    // position nor the time override the short form instead.
    virtual void feed(std::size_t index, Time time, const session::Event& event) {
        (void)index;
        (void)time;
        feed(event);
    }
    virtual void feed(const session::Event&) {}
    virtual void update(const client::State& state) = 0;
};

}  // namespace core::extension::widget
