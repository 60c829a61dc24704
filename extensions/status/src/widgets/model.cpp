/*
 * Shows the model as provider/name:variant from two sources: feed remembers the model of the
 * latest prompt, update replaces the one selected in the client state, and render prefers the
 * latter. Names pass through escape_line before they are shown.
 */
#include "extensions/status/src/widgets/model.hpp"

#include <fmt/format.h>

#include "core/text.hpp"

namespace status::widgets::model {

using core::Color;
using core::Span;
using core::Style;
// The names come from a server's listing.
using core::text::escape_line;

core::Spans Model::render() const {
    const auto& label = selected_ ? selected_ : prompted_;
    if (!label) return {};
    // The variant of the state overrides the label's, even when the label comes from a prompt.
    core::Spans spans{
        Span::text(escape_line(label->provider), Style{.color = Color::Cyan}),
        Span::text("/", Style{.color = Color::Gray}),
        Span::text(escape_line(label->name), Style{.color = Color::White, .bold = true}),
        Span::text(":", Style{.color = Color::Gray}),
        Span::text(escape_line(variant_.value_or(label->variant)), Style{.color = Color::Magenta}),
    };
    if (label->fast)
        spans.push_back(Span::text(" fast", Style{.color = Color::Yellow, .bold = true}));
    return spans;
}

core::extension::widget::WidgetInfo Model::info() const {
    return {"status.model", "Model of the session, with the selected variant."};
}

void Model::feed(std::size_t, core::Time, const core::session::Event& event) {
    if (const auto* prompt = std::get_if<core::session::Event::Prompt>(&event.kind))
        prompted_ = ModelLabel{prompt->provider, prompt->model.name, prompt->model.variant,
                               prompt->model.fast};
}

void Model::update(const core::client::State& state) {
    // Cleared first, so a state without a model falls back to the prompt's instead of keeping an
    // old selection.
    selected_.reset();
    if (const auto& model = state.model) {
        // Account a with provider p gives a@p.
        std::string provider = model->account
                                   ? fmt::format("{}@{}", *model->account, model->provider)
                                   : model->provider;
        selected_ = ModelLabel{std::move(provider), model->name, model->variant, model->fast};
    }
    variant_ = state.variant;
}

}  // namespace status::widgets::model
