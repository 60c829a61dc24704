#include "providers/claude/src/claude.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/env.hpp"
#include "providers/claude/src/conversation.hpp"
#include "providers/claude/src/environment.hpp"
#include "providers/claude/src/install/cache.hpp"
#include "providers/claude/src/models.hpp"
#include "providers/claude/src/protocol.hpp"
#include "providers/claude/src/stream/stream.hpp"
#include "providers/claude/src/tools.hpp"
#include "providers/common/cancellation.hpp"
#include "providers/common/invocation.hpp"
#include "providers/common/request_limit.hpp"

namespace claude {

namespace {

using core::session::Event;

std::unexpected<ModelProviderError> config_error(std::string message) {
    return std::unexpected(ModelProviderError(ModelProviderError::Config{std::move(message)}));
}

bool never() {
    return false;
}

void ignore(std::uint64_t, std::uint64_t) {}

// Nothing more: the iterator of an invocation cancelled while it started.
class Nothing final : public core::Iterator<Event> {
  public:
    std::optional<Event> next() override { return std::nullopt; }
};

// The resolved name of the model in the catalogue of an initialize answer: the first entry whose
// "value" is the name, when its "resolvedModel" is a string; else the name itself.
std::string resolved_name(const nlohmann::json& response, const std::string& name) {
    auto models = response.find("models");
    if (models == response.end() || !models->is_array()) return name;
    for (const auto& entry : *models) {
        if (!entry.is_object()) continue;
        auto value = entry.find("value");
        if (value == entry.end() || *value != name) continue;
        auto resolved = entry.find("resolvedModel");
        if (resolved != entry.end() && resolved->is_string()) return resolved->get<std::string>();
        return name;
    }
    return name;
}

struct Prepared {
    conversation::Conversation conversation;
    tools::Tools tools;
};

class Invocation final : public provider_common::invocation::Sequence {
  public:
    Invocation(Claude& provider, core::provider::ModelInfo model, std::string system,
               process::Result<Prepared> prepared, core::provider::CancellationCheck cancelled)
        : Sequence(Event::Invocation{std::string(provider_id), model.name, model.variant}),
          provider_(provider),
          model_(std::move(model)),
          system_(std::move(system)),
          prepared_(std::move(prepared)),
          cancelled_(std::move(cancelled)) {}

  private:
    std::expected<core::IteratorPtr<Event>, Event::Completion> start() override {
        auto started = open();
        if (started) return std::move(*started);
        if (cancelled_()) return std::make_unique<Nothing>();
        return std::unexpected(Event::Completion{{}, {}, std::move(started).error()});
    }

    process::Result<core::IteratorPtr<Event>> open() {
        if (!prepared_) return std::unexpected(prepared_.error());
        if (auto valid = models::validate(model_); !valid) return std::unexpected(valid.error());
        if (auto verified = provider_.verify(ignore, cancelled_); !verified)
            return std::unexpected(verified.error());
        auto connection = protocol::Connection::start(
            provider_.config(), protocol::Model{model_.name, model_.variant}, system_,
            std::move(prepared_->tools), cancelled_);
        if (!connection) return std::unexpected(connection.error());
        auto response = connection->initialize();
        if (!response) return std::unexpected(response.error());
        if (auto valid = models::validate_catalog(model_, *response); !valid)
            return std::unexpected(valid.error());
        auto& conversation = prepared_->conversation;
        conversation.stamp(model_.name, resolved_name(*response, model_.name));
        conversation.cache();
        if (auto begun = connection->begin(std::move(conversation).take()); !begun)
            return std::unexpected(begun.error());
        return std::make_unique<stream::Stream>(std::move(*connection), cancelled_);
    }

    Claude& provider_;
    core::provider::ModelInfo model_;
    std::string system_;
    process::Result<Prepared> prepared_;
    core::provider::CancellationCheck cancelled_;
};

process::Result<Prepared> prepare(const core::session::Session& session,
                                  const std::vector<core::extension::tool::ToolInfo>& offered) {
    // Claude Code sends the conversation on to the Messages API, with its own system prompt.
    auto conversation = conversation::build(
        session, provider_common::request_limit::room(provider_common::request_limit::anthropic,
                                                      std::nullopt, offered));
    if (!conversation) return std::unexpected(conversation.error());
    auto tools = tools::Tools::make(offered);
    if (!tools) return std::unexpected(tools.error());
    return Prepared{std::move(*conversation), std::move(*tools)};
}

// The command of `claude auth {action}`, detached and for the configuration folder.
platform::process::Command auth_command(const config::Config& config, std::filesystem::path program,
                                        const char* action) {
    platform::process::Command command;
    command.program = std::move(program);
    command.arguments = {"auth", action};
    environment::detach(command);
    config.select_account(command);
    return command;
}

}  // namespace

process::Result<Claude> Claude::from_env() {
    auto config = config::Config::from_env();
    if (!config) return std::unexpected(config.error());
    return Claude(std::move(*config));
}

process::Result<Claude> Claude::with_timeouts(core::Duration startup, core::Duration read) && {
    if (startup <= core::Duration{} || read <= core::Duration{})
        return config_error("Claude Code timeouts must be greater than zero");
    config_.startup_timeout = startup;
    config_.read_timeout = read;
    return std::move(*this);
}

Claude Claude::with_config_dir(std::optional<std::filesystem::path> folder) && {
    config_.config_dir = std::move(folder);
    return std::move(*this);
}

process::Result<void> Claude::verify(const install::Progress& progress,
                                     const process::Cancel& cancel) {
    if (verified_.load(std::memory_order_relaxed)) return {};
    if (auto checked = config_.check_version(progress, cancel); !checked) return checked;
    verified_.store(true, std::memory_order_relaxed);
    return {};
}

process::Result<void> Claude::install(const install::Progress& progress) {
    return verify(progress, never);
}

process::Result<bool> Claude::is_configured(const std::optional<std::filesystem::path>& folder) {
    auto executable = platform::env::get("CLAUDE_EXECUTABLE");
    if (!executable) {
        if (!install::cache::directory()) return false;
    } else if (executable->empty()) {
        return false;
    }
    auto config = config::Config::from_env();
    if (!config) return std::unexpected(config.error());
    if (folder) config->config_dir = folder;
    return config->authenticated();
}

process::Result<platform::process::Command> Claude::login_command(
    const install::Progress& progress) {
    if (auto verified = verify(progress, never); !verified)
        return std::unexpected(verified.error());
    return auth_command(config_, config_.executable, "login");
}

platform::process::Command Claude::logout_command() const {
    return auth_command(config_, config_.authentication_executable(), "logout");
}

std::expected<std::vector<core::provider::ModelInfo>, ModelProviderError> Claude::list_models() {
    if (auto verified = verify(ignore, never); !verified) return std::unexpected(verified.error());
    auto response = [&]() -> process::Result<nlohmann::json> {
        auto connection = protocol::Connection::start(config_, std::nullopt, "", {}, never);
        if (!connection) return std::unexpected(connection.error());
        return connection->initialize();
    }();
    if (!response) return std::unexpected(response.error());
    auto listed = models::list(*response);
    if (!listed) return std::unexpected(listed.error());
    if (auto measured = models::measure(config_, *response, *listed); !measured)
        return std::unexpected(measured.error());
    return std::move(*listed);
}

core::IteratorPtr<Event> Claude::invoke(const core::provider::ModelInfo& model,
                                        const core::session::Session& session,
                                        const std::optional<std::string>& system,
                                        const std::vector<core::extension::tool::ToolInfo>& tools,
                                        core::provider::CancellationCheck cancelled) {
    std::string text = system && !core::text::is_blank(*system) ? *system : "";
    auto events = std::make_unique<Invocation>(*this, model, std::move(text),
                                               prepare(session, tools), cancelled);
    return provider_common::cancellation::stream(std::move(events), std::move(cancelled));
}

std::expected<core::IteratorPtr<core::provider::LoginItem>, ModelProviderError> Claude::login(
    const std::string&, core::provider::LoginMethod) {
    return config_error(fmt::format(
        "Claude Code manages its own authentication; run `korvel auth login --provider {}`",
        provider_id));
}

}  // namespace claude
