#include <algorithm>

#include <fmt/format.h>

#include "bin/agent/compaction.hpp"
#include "bin/agent/recording.hpp"
#include "bin/agent/title.hpp"
#include "bin/modes/resolve.hpp"
#include "bin/tasks/observed.hpp"
#include "bin/tools/finished.hpp"
#include "bin/tools/tools.hpp"
#include "core/text.hpp"
#include "extensions/termemu/registry.hpp"
#include "extensions/terminal/jobs.hpp"

namespace korvel::tools {

namespace {

// Records each event at its own time; a failure does not stop the others.
core::Result<void> record_all(core::session::Session& session, tasks::TimedEvents events) {
    std::optional<std::string> first;
    for (auto& [time, event] : events) {
        auto notice = agent::record_at(session, time, std::move(event));
        if (notice && !first) first = std::move(notice);
    }
    if (first) return core::fail(std::move(*first));
    return {};
}

}  // namespace

core::Result<bool> Tools::run(const modes::settings::Settings& settings,
                              const provider::account::Account& account,
                              core::provider::ModelProvider& provider,
                              const core::provider::ModelInfo& model,
                              core::session::Session& session,
                              const std::optional<std::string>& system_text,
                              agent::Observer& observer) {
    auto all = names(tools);
    auto unavailable = settings.unavailable(all);
    std::vector<std::string> offered;
    std::copy_if(all.begin(), all.end(), std::back_inserter(offered),
                 [&](const std::string& name) { return !unavailable.contains(name); });
    tasks.limit(std::move(offered));
    tasks.select(fmt::format("{}/{}:{}", account.identifier(), model.name, model.variant));
    return toggles::with_enabled(tools, unavailable, [&](const agent::Tools& enabled) {
        korvel::tasks::Observed observed(observer, tasks);
        return agent::run(provider, model, session, system_text, enabled, observed);
    });
}

core::Result<std::optional<core::session::Event>> Tools::compact(
    const modes::settings::Settings& settings, core::provider::ModelProvider& provider,
    const std::string& provider_name, const core::provider::ModelInfo& model,
    const core::session::Session& session, const std::optional<std::string>& system_text,
    const std::optional<std::string>& focus, agent::Observer& observer) {
    auto unavailable = settings.unavailable(names(tools));
    return toggles::with_enabled(tools, unavailable, [&](const agent::Tools& enabled) {
        return agent::compaction::compact(provider, provider_name, model, session, system_text,
                                          enabled, focus, observer);
    });
}

void Tools::title(const provider::account::Account& account,
                  std::shared_ptr<core::provider::ModelProvider> provider,
                  const core::provider::ModelInfo& model, std::string_view message) const {
    title_with(modes::config::shared(), account, std::move(provider), model, message);
}

bool Tools::title_with(const modes::config::Modes& configuration,
                       const provider::account::Account& account,
                       std::shared_ptr<core::provider::ModelProvider> provider,
                       const core::provider::ModelInfo& model, std::string_view message) const {
    if (!configuration.titles || core::text::is_blank(message)) return false;
    tasks.alongside(
        [account, provider = std::move(provider), model,
         message = std::string(message)](const core::provider::CancellationCheck& abandoned) mutable
        -> std::optional<core::session::Event> {
            if (abandoned()) return std::nullopt;  // the process may be ending
            if (!provider) {
                auto connected = account.connect();
                if (!connected) return std::nullopt;
                provider = std::move(*connected);
            }
            if (abandoned()) return std::nullopt;
            auto title = agent::title::generate(*provider, std::string(account.provider().id),
                                                model, message, abandoned);
            if (!title) return std::nullopt;
            return std::move(*title);
        });
    return true;
}

core::Result<void> Tools::flush(core::session::Session& session) const {
    return record_all(session, tasks.drain());
}

core::Result<void> Tools::close(core::session::Session& session, tasks::SideJobs side) const {
    return record_all(session, tasks.close(tasks::close_limit, tasks::Deadline::max(), side));
}

core::Result<void> Tools::leave(core::session::Session& session, Finished& finished) const {
    auto recorded = record_all(session, tasks.close(tasks::close_limit, tasks::Deadline::max(),
                                                    tasks::SideJobs::wait, &finished.tasks));
    if (end) end();
    finished.jobs = jobs;
    finished.terminals = terminals;
    return recorded;
}

void Tools::adopt(Finished& finished) const {
    if (jobs && finished.jobs) jobs->adopt(*finished.jobs);
    if (terminals && finished.terminals) terminals->adopt(*finished.terminals);
    tasks.adopt(std::move(finished.tasks));
}

}  // namespace korvel::tools
