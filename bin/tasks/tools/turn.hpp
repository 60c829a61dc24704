#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <utility>
#include <variant>

#include "bin/tasks/registry.hpp"
#include "bin/tasks/tasks.hpp"
#include "core/tool.hpp"
#include "extensions/common/tool.hpp"

// The foreground call of `task` and `task_send`: it starts or continues a task and follows it,
// showing its newest steps, until the task's turn ends.
namespace korvel::tasks::tools::turn {

// The longest one advance of a running task call blocks.
inline constexpr std::chrono::milliseconds step{100};

// Starts or continues a task: its number and whether the call answers at once.
using Start = std::move_only_function<Answer<std::pair<std::uint64_t, bool>>(const Tasks&)>;

class TurnCall final : public core::extension::tool::ToolTask {
  public:
    TurnCall(extension_common::tool::Title title, Start start, Tasks tasks)
        : title_(std::move(title)), state_(Starting{std::move(start)}), tasks_(std::move(tasks)) {}

    core::Spans render() const override;
    std::optional<core::session::ToolOutcome> advance() override;
    void cancel() override;

    void show(const registry::Snapshot& snapshot, bool live);

  private:
    struct Starting {
        Start start;
    };
    struct Cancelled {};
    struct Following {
        std::uint64_t number;
    };
    struct Ended {};

    std::optional<core::session::ToolOutcome> started(Start start);
    std::optional<core::session::ToolOutcome> follow(std::uint64_t number);
    core::session::ToolOutcome end(core::session::ToolOutcome outcome);

    extension_common::tool::Title title_;
    extension_common::view::Details details_;
    std::variant<Starting, Cancelled, Following, Ended> state_;
    bool stop_ = false;
    Tasks tasks_;
    extension_common::view::CallState view_ = extension_common::view::CallState::Running;
};

std::unique_ptr<core::extension::tool::ToolTask> call(extension_common::tool::Title title,
                                                      Start start, Tasks tasks);

// "internal error: entered unreachable code: an ended call is not advanced".
[[noreturn]] void ended_advanced();

}  // namespace korvel::tasks::tools::turn
