#include "extensions/common/command.hpp"

#include "extensions/common/view.hpp"

namespace extension_common::command {

namespace {

class Once final : public core::extension::command::CommandTask {
  public:
    Once(std::string text, Work work) : text_(std::move(text)), work_(std::move(work)) {}

    core::Spans render() const override { return view::title(U'/', state_, text_); }

    std::optional<core::extension::command::CommandOutput> advance() override {
        state_ = view::CallState::Succeeded;
        Work work = std::move(work_);
        work_ = nullptr;
        if (!work) return core::extension::command::CommandOutput{};
        return work();
    }

    void cancel() override { work_ = nullptr; }

  private:
    std::string text_;
    Work work_;
    view::CallState state_ = view::CallState::Running;
};

}  // namespace

std::unique_ptr<core::extension::command::CommandTask> once(std::string_view text, Work work) {
    return std::make_unique<Once>(std::string(text), std::move(work));
}

}  // namespace extension_common::command
