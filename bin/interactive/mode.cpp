/*
 * Switches the mode and the thinking level from the keyboard and draws the mode label. Both kinds
 * of switch change the client state at once and then post the choice to the worker, so the display
 * does not wait for it. A mode may bring its own model, which also clears the chosen variant. The
 * overloads that take no configuration use the shared one; the others work on the one they are
 * given.
 */
#include "bin/interactive/mode.hpp"

#include <fmt/format.h>

#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/choice.hpp"
#include "tui/src/app/window.hpp"

namespace korvel::interactive {

using core::provider::ModelInfo;

namespace mode {

namespace {

// The position of the configured mode with this name (trimmed, ASCII case ignored).
std::optional<std::size_t> find(const modes::config::Modes& configuration, std::string_view name) {
    const auto* entry = configuration.get(name);
    if (!entry) return std::nullopt;
    // `get` returns a pointer into `modes`, so the distance from its start is the index: the third
    // entry gives 2.
    return static_cast<std::size_t>(entry - configuration.modes.data());
}

}  // namespace

core::client::State initial(std::string label) {
    core::client::State state;
    state.mode = std::move(label);
    return state;
}

std::unique_ptr<tui::widget::FromFn> widget(worker::Worker worker) {
    // The shared configuration lives as long as the process.
    const auto& configuration = modes::config::shared();
    // The configuration is captured by reference, which holds only because the shared one is never
    // destroyed before the widget.
    return tui::widget::from_fn("mode", [worker = std::move(worker), &configuration](const auto&) {
        auto label = worker.mode().first;
        const auto* entry = configuration.get(label);
        // Magenta covers two cases: a label that matches no configured mode, and a mode without a
        // colour.
        auto color = entry && entry->second.color ? *entry->second.color : core::Color::Magenta;
        return core::Spans{core::Span::text(std::move(label), {.color = color, .bold = true})};
    });
}

std::unique_ptr<tui::widget::FromFn> widget(worker::Worker worker,
                                            const modes::config::Modes& configuration) {
    // This configuration is captured by value, as the caller's object may be gone when the widget
    // is drawn.
    return tui::widget::from_fn("mode", [worker = std::move(worker), configuration](const auto&) {
        auto label = worker.mode().first;
        const auto* entry = configuration.get(label);
        auto color = entry && entry->second.color ? *entry->second.color : core::Color::Magenta;
        return core::Spans{core::Span::text(std::move(label), {.color = color, .bold = true})};
    });
}

void next(core::client::State& state, const worker::Worker& worker) {
    next(state, worker, modes::config::shared());
}

void next(core::client::State& state, const worker::Worker& worker,
          const modes::config::Modes& configuration) {
    const auto& all = configuration.modes;
    // Without this return, the fallback index 0 below would read past the end of an empty list.
    if (all.empty()) return;
    auto [label, applied] = worker.mode();
    auto current = find(configuration, label);
    if (!current && applied) current = find(configuration, *applied);
    // With three modes, index 0 leads to 1 and index 2 leads to (2 + 1) % 3 = 0.
    auto following = current ? (*current + 1) % all.size() : 0;
    select(state, worker, all[following].first, configuration);
}

void select(core::client::State& state, const worker::Worker& worker, std::string_view name) {
    select(state, worker, name, modes::config::shared());
}

void select(core::client::State& state, const worker::Worker& worker, std::string_view name,
            const modes::config::Modes& configuration) {
    std::optional<worker::Selection> selection;
    // A mode without a model of its own leaves the model and variant in the state alone, and the
    // worker receives the name with an empty selection.
    if (auto choice = modes::model::of_mode(configuration, name)) {
        // The state is filled in before the account and model are moved into the selection.
        state.model = provider::selected(choice->account, choice->model);
        state.variant.reset();
        selection.emplace(std::move(choice->account), std::move(choice->model));
    }
    state.mode = std::string(name);
    worker.select_mode(std::string(name), std::move(selection));
}

}  // namespace mode

namespace variant {

std::optional<ModelInfo> next(core::client::State& state, const ModelInfo& current,
                              const std::vector<ModelInfo>& variants) {
    if (variants.empty()) return std::nullopt;
    // A variant already in the state wins over the model's own, so repeated presses continue from
    // the one last chosen.
    const auto& now = state.variant ? *state.variant : current.variant;
    // This is also the answer when the current variant is not in the list: stepping then begins at
    // the first.
    std::size_t chosen = 0;
    for (std::size_t i = 0; i < variants.size(); ++i) {
        if (variants[i].variant == now) {
            chosen = (i + 1) % variants.size();
            break;
        }
    }
    // A list holding just the current variant wraps onto itself and yields nothing. The test must
    // precede the assignment, because `now` can refer to `state.variant`.
    if (variants[chosen].variant == now) return std::nullopt;
    state.variant = variants[chosen].variant;
    return variants[chosen];
}

void step(tui::command::Context& context, const worker::Worker& worker,
          const catalog::Catalog& catalog) {
    auto selected = worker.selected();
    if (!selected) {
        context.show(tui::app::window::failure("The session has no model"));
        return;
    }
    auto& [account, model] = *selected;
    auto key = account.identifier();
    auto variants = catalog.variants(key, model.name);
    // No list at all means the listing is unfinished; an empty list passes this test and ends in
    // the message about no other variants.
    if (!variants) {
        context.show(tui::app::window::failure("The models are still being listed"));
        return;
    }
    // This already updates the state on success; the worker is told afterwards.
    auto chosen = next(context.state, model, *variants);
    if (!chosen) {
        context.show(
            {core::Span::text(fmt::format("`{}/{}` has no other variants", key, model.name),
                              {.color = core::Color::Red})});
        return;
    }
    worker.variant(std::move(account), std::move(*chosen));
}

}  // namespace variant

}  // namespace korvel::interactive
