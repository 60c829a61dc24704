#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "core/client.hpp"
#include "core/span.hpp"
#include "core/widget.hpp"

namespace tui::widget {

using core::extension::widget::Widget;

// The bar group a widget belongs to.
enum class Placement : std::uint8_t { CommandLeft, CommandRight, StatusLeft, StatusRight };

// A widget drawn by a function of the client state it was last updated with.
class FromFn : public Widget {
  public:
    using Render = std::function<core::Spans(const core::client::State&)>;
    FromFn(std::string name, Render f) : name_(std::move(name)), f_(std::move(f)) {}

    core::Spans render() const override { return f_(state_); }
    core::extension::widget::WidgetInfo info() const override { return {name_, ""}; }
    void feed(const core::session::Event&) override {}
    void update(const core::client::State& state) override { state_ = state; }

  private:
    std::string name_;
    core::client::State state_;
    Render f_;
};

std::unique_ptr<FromFn> from_fn(std::string name, FromFn::Render f);

struct WidgetsInner {
    std::vector<std::pair<Placement, std::unique_ptr<Widget>>> widgets;
    // Set by whoever replaces, adds or feeds widgets, so the UI updates them on its next visit.
    bool changed = false;
};

// A list of widgets shared with other threads of the program.
class Widgets {
  public:
    Widgets() : shared_(std::make_shared<Shared>()) {}

    class Guard {
      public:
        WidgetsInner* operator->() { return &inner_; }
        WidgetsInner& operator*() { return inner_; }

      private:
        friend class Widgets;
        Guard(std::mutex& mutex, WidgetsInner& inner) : lock_(mutex), inner_(inner) {}
        std::unique_lock<std::mutex> lock_;
        WidgetsInner& inner_;
    };
    Guard lock() const { return Guard(shared_->mutex, shared_->inner); }

  private:
    struct Shared {
        std::mutex mutex;
        WidgetsInner inner;
    };
    std::shared_ptr<Shared> shared_;
};

// The interface's widgets: its own and the shared lists, in order. UI thread only.
class Sources {
  public:
    using Visitor = std::function<void(Placement, Widget&)>;

    void push(Placement placement, std::unique_ptr<Widget> widget);
    void share(Widgets widgets);
    // Updates the widgets whose view of the state is stale, then visits every widget.
    void each(const core::client::State& state, const Visitor& visitor);
    std::vector<core::Spans> render(Placement placement, const core::client::State& state);
    // Whether some widget shows a spinner or a running elapsed time.
    bool spinning(const core::client::State& state);

  private:
    struct Own {
        Placement placement;
        std::unique_ptr<Widget> widget;
    };
    std::vector<std::variant<Own, Widgets>> sources_;
    std::optional<core::client::State> last_;
};

}  // namespace tui::widget
