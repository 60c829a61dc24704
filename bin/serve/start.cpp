/*
 * Makes the model and provider that a conversation starts with, and records, saves or loads its
 * session. The three ways to a `Model` each check the account before creating a provider from it,
 * and return the first failure. A new session then passes its `Model` to `first_prompt`.
 */
#include "bin/serve/start.hpp"

#include <chrono>

#include <fmt/format.h>

#include "bin/agent/recording.hpp"
#include "bin/agent/store.hpp"
#include "bin/console/output.hpp"
#include "bin/modes/model.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/provider/choice.hpp"
#include "core/text.hpp"

namespace korvel::serve::start {

core::Result<Model> chosen(const provider::account::Account& account,
                           const core::provider::ModelInfo& model, bool remember) {
    TRY_VOID(account.require_configured());
    std::shared_ptr<core::provider::ModelProvider> created = TRY(account.create());
    auto described = provider::describe(*created, model);
    // Reached only once the provider exists, so a model whose account failed is not remembered.
    if (remember) (void)provider::remember(account, described);
    return Model{account, std::move(described), std::move(created)};
}

core::Result<Model> resumed(const core::session::Session& session) {
    auto found =
        TRY(modes::model::continued(modes::config::shared(), session, std::nullopt)).resumed;
    TRY_VOID(found.account.require_configured());
    std::shared_ptr<core::provider::ModelProvider> created = TRY(found.account.create());
    // Comes after the last step that can fail, so no replacement is announced for a session that
    // does not resume, and before `found` is moved from.
    if (found.reason) warn(provider::fallback(found.account, found.model, *found.reason));
    return Model{std::move(found.account), std::move(found.model), std::move(created)};
}

// Takes the model as it is given: unlike `chosen` it neither completes its details nor remembers
// it.
core::Result<Model> kept(const provider::account::Account& account,
                         const core::provider::ModelInfo& model) {
    TRY_VOID(account.require_configured());
    std::shared_ptr<core::provider::ModelProvider> created = TRY(account.create());
    return Model{account, model, std::move(created)};
}

// `text` is copied into the prompt, because the title still needs it after the save.
core::Result<void> first_prompt(core::session::Session& session, const tools::Tools& toolset,
                                const Model& model, std::optional<std::string> system,
                                std::string text, std::vector<core::session::File> attachments) {
    (void)agent::record_at(session, std::chrono::system_clock::now(),
                           agent::prompt(std::string(model.account.provider().id), model.model,
                                         std::move(system), text, std::move(attachments)));
    // A failed save returns here, so no title is started for a session that is not stored.
    TRY_VOID(agent::save(session));
    toolset.title(model.account, model.provider, model.model, text);
    return {};
}

// Tells three failures apart: the store does not open, the session cannot be loaded, or the load
// succeeds but finds nothing under the id.
std::expected<core::session::Session, std::string> stored(const std::string& id) {
    auto store = agent::shared_store();
    if (!store) return std::unexpected(std::move(store.error().message));
    auto loaded = (*store)->load_readable(id);
    if (!loaded) return std::unexpected(std::move(loaded.error().message));
    if (!*loaded) return std::unexpected(fmt::format("no session `{}`", id));
    return std::move((*loaded)->session);
}

void warn(std::string_view message) {
    console::print_error(fmt::format("Warning: {}\n", core::text::escape_controls(message)));
}

}  // namespace korvel::serve::start
