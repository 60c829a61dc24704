/*
 * Picks the model for a new session, a mode switch or a resumed session. starting tries explicit
 * text, then configured text, then the default; continued asks the session first and falls back on
 * starting. of_mode is the lenient path: it returns none instead of an error and does not call
 * require_configured.
 */
#include "bin/modes/model.hpp"

#include <fmt/core.h>

#include "bin/agent/recording.hpp"
#include "bin/console/output.hpp"
#include "bin/provider/choice.hpp"
#include "core/text.hpp"

namespace korvel::modes::model {

namespace {

// The mode's model text, else the configuration's.
std::optional<std::string> configured_text(const config::Modes& configuration,
                                           const std::optional<std::string>& mode) {
    if (mode) {
        if (const auto* entry = configuration.get(*mode); entry && entry->second.model) {
            return entry->second.model;
        }
    }
    return configuration.model;
}

}  // namespace

std::string identifier(const provider::account::Account& account,
                       const core::provider::ModelInfo& model) {
    return fmt::format("{}/{}:{}", account.identifier(), model.name, model.variant);
}

std::optional<provider::ModelChoice> of_mode(const config::Modes& configuration,
                                             std::string_view mode) {
    // The first configured text found decides: a mode model that does not parse gives none and
    // does not fall through to the configuration's model or the last used one.
    if (const auto* entry = configuration.get(mode); entry && entry->second.model) {
        auto parsed = provider::model(*entry->second.model);
        return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
    }
    if (configuration.model) {
        auto parsed = provider::model(*configuration.model);
        return parsed ? std::optional(std::move(*parsed)) : std::nullopt;
    }
    // A failure to read the last model and the absence of one both come out as none.
    auto last = provider::last_model();
    return last ? *last : std::nullopt;
}

core::Result<Starting> starting(const config::Modes& configuration,
                                const std::optional<std::string>& model,
                                const std::optional<std::string>& mode) {
    if (model) return Starting{TRY(provider::model(*model)), true};
    if (auto text = configured_text(configuration, mode)) {
        auto parsed = provider::model(*text);
        // The account check runs only on text that parsed; a parse error is carried over so that
        // both cases share one warning below.
        core::Result<void> usable = parsed ? parsed->account.require_configured()
                                           : core::Result<void>(std::unexpected(parsed.error()));
        // A configured choice is the one case here with `remember` false.
        if (usable) return Starting{std::move(*parsed), false};
        console::print_error(fmt::format(
            "Warning: {}\n",
            core::text::escape_controls(fmt::format("the model `{}` of the config is not used: {}",
                                                    *text, usable.error().render()))));
    }
    return Starting{TRY(provider::default_model()), true};
}

core::Result<Continued> continued(const config::Modes& configuration,
                                  const core::session::Session& session,
                                  const std::optional<std::string>& mode) {
    if (auto last = agent::model(session))
        return Continued{TRY(provider::resumed_model(last->first, last->second)), true};
    // No explicit model is passed, so this can print the warning of starting.
    auto starting = TRY(model::starting(configuration, std::nullopt, mode));
    return Continued{
        {std::move(starting.choice.account), std::move(starting.choice.model), std::nullopt},
        starting.remember};
}

}  // namespace korvel::modes::model
