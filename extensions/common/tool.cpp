#include "extensions/common/tool.hpp"

namespace extension_common::tool {

namespace {

class Once final : public core::extension::tool::ToolTask {
  public:
    Once(Title title, view::Details details, Work work)
        : title_(std::move(title)), details_(std::move(details)), work_(std::move(work)) {}

    core::Spans render() const override { return view::call(title_.render(state_), details_); }

    // Never answers "not finished": the work runs to its end here, so there is nothing to wait
    // for between advances.
    std::optional<core::session::ToolOutcome> advance() override {
        Work work = std::move(work_);
        work_ = nullptr;
        if (!work) {
            state_ = view::CallState::Failed;
            return core::session::ToolOutcome::NotRun{std::string(cancelled_reason)};
        }
        auto [outcome, details] = work();
        details_ = std::move(details);
        bool output = std::holds_alternative<core::session::ToolOutcome::Output>(outcome.kind);
        state_ = output ? view::CallState::Succeeded : view::CallState::Failed;
        return std::move(outcome);
    }

    void cancel() override { work_ = nullptr; }

  private:
    Title title_;
    view::Details details_;
    Work work_;
    view::CallState state_ = view::CallState::Running;
};

}  // namespace

Title Title::from_text(std::optional<char32_t> icon, std::string_view text) {
    auto parts = view::title_parts(text);
    return Title(icon, std::move(parts.text), std::move(parts.spans));
}

view::Row Title::render(view::CallState state) const {
    return view::header(icon, state, text, spans);
}

std::unique_ptr<core::extension::tool::ToolTask> detailed(Title title, view::Details details,
                                                          Work work) {
    return std::make_unique<Once>(std::move(title), std::move(details), std::move(work));
}

std::unique_ptr<core::extension::tool::ToolTask> once(std::optional<char32_t> icon,
                                                      std::string_view text, Work work) {
    return detailed(Title::from_text(icon, text), {}, std::move(work));
}

}  // namespace extension_common::tool
