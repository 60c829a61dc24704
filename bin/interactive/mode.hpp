#pragma once

#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "bin/interactive/catalog.hpp"
#include "bin/interactive/worker/worker.hpp"
#include "bin/modes/config.hpp"
#include "core/client.hpp"
#include "core/model_info.hpp"
#include "tui/src/command.hpp"
#include "tui/src/widget.hpp"

namespace korvel::interactive {

namespace mode {

// The client state the interface starts from.
core::client::State initial(std::string label);

// The mode line: the worker's label, bold, in its mode's colour (magenta when it has none).
std::unique_ptr<tui::widget::FromFn> widget(worker::Worker worker);
std::unique_ptr<tui::widget::FromFn> widget(worker::Worker worker,
                                            const modes::config::Modes& configuration);

// Tab: the configured mode after the current one, or after the one last applied while the
// label is "Custom"; the first when there is neither.
void next(core::client::State& state, const worker::Worker& worker);
void next(core::client::State& state, const worker::Worker& worker,
          const modes::config::Modes& configuration);

// Shows the mode at once, with its model, and posts it to the worker.
void select(core::client::State& state, const worker::Worker& worker, std::string_view name);
void select(core::client::State& state, const worker::Worker& worker, std::string_view name,
            const modes::config::Modes& configuration);

}  // namespace mode

namespace variant {

// The variant after the current one, wrapping; none when there is no other.
std::optional<core::provider::ModelInfo> next(
    core::client::State& state, const core::provider::ModelInfo& current,
    const std::vector<core::provider::ModelInfo>& variants);

// Ctrl+T: steps the thinking level of the model in use.
void step(tui::command::Context& context, const worker::Worker& worker,
          const catalog::Catalog& catalog);

}  // namespace variant

}  // namespace korvel::interactive
