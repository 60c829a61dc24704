/*
 * Wraps a provider so that errors from a refused credential tell the user how to log in again.
 * Calls are forwarded, and errors are edited on the way back: those of list_models at once, those
 * of an invocation while the caller draws events from the returned iterator. In both cases refused
 * decides, and it looks through retry wrappers to the answer beneath.
 */
#include "bin/provider/refusal.hpp"

#include <fmt/format.h>

namespace korvel::provider::refusal {

namespace {

using core::provider::ModelProviderError;
using core::session::Event;

// The answer that decides the message: the error itself, or the one its retries wrap.
template <class Error>
Error& innermost(Error& error) {
    // Retries may be nested, so the walk goes on until a kind that is not Retryable. `Error` may
    // be const, which lets refused read and add_hint modify through the same code. The reference
    // returned points into the argument and must not outlive it.
    Error* inner = &error;
    while (auto* retryable = std::get_if<ModelProviderError::Retryable>(&inner->kind))
        inner = &*retryable->error;
    return *inner;
}

void add_hint(ModelProviderError& error, const std::string& hint) {
    // This guard is what makes the std::get below hold: refused is true only when the innermost
    // kind is Api.
    if (!refused(error)) return;
    std::get<ModelProviderError::Api>(innermost(error).kind).message += hint;
}

// Passes events through one at a time and changes only a completion that carries an error.
class Hinted : public core::Iterator<Event> {
  public:
    Hinted(core::IteratorPtr<Event> inner, std::string hint)
        : inner_(std::move(inner)), hint_(std::move(hint)) {}

    std::optional<Event> next() override {
        auto item = inner_->next();
        // The end of the stream is handed on as it is.
        if (!item) return item;
        if (auto* completion = std::get_if<Event::Completion>(&item->kind);
            completion && completion->error)
            add_hint(*completion->error, hint_);
        return item;
    }

  private:
    core::IteratorPtr<Event> inner_;
    std::string hint_;
};

class Provider : public core::provider::ModelProvider {
  public:
    Provider(std::unique_ptr<ModelProvider> inner, std::string hint)
        : inner_(std::move(inner)), hint_(std::move(hint)) {}

    std::expected<std::vector<core::provider::ModelInfo>, ModelProviderError> list_models()
        override {
        auto models = inner_->list_models();
        if (!models) add_hint(models.error(), hint_);
        return models;
    }

    core::IteratorPtr<Event> invoke(const core::provider::ModelInfo& model,
                                    const core::session::Session& session,
                                    const std::optional<std::string>& system,
                                    const std::vector<core::extension::tool::ToolInfo>& tools,
                                    core::provider::CancellationCheck cancelled) override {
        // The iterator gets its own copy of the hint, since the provider keeps its own for later
        // invocations.
        return std::make_unique<Hinted>(
            inner_->invoke(model, session, system, tools, std::move(cancelled)), hint_);
    }

    std::vector<core::provider::LoginMethodInfo> login_methods() override {
        return inner_->login_methods();
    }

    std::expected<core::IteratorPtr<core::provider::LoginItem>, ModelProviderError> login(
        const std::string& method, core::provider::LoginMethod input) override {
        return inner_->login(method, std::move(input));
    }

  private:
    std::unique_ptr<ModelProvider> inner_;
    std::string hint_;
};

}  // namespace

bool refused(const ModelProviderError& error) {
    // Null for each other kind of error, such as a transport failure, which therefore never counts
    // as a refusal.
    const auto* api = std::get_if<ModelProviderError::Api>(&innermost(error).kind);
    return api && (api->status == 401 || api->status == 403);
}

std::unique_ptr<core::provider::ModelProvider> with_login_hint(
    std::unique_ptr<core::provider::ModelProvider> provider, std::string login_arguments) {
    // The hint begins with a semicolon because it is appended to an existing message. Arguments of
    // `--provider work@openai` end it with `korvel auth login --provider work@openai`.
    return std::make_unique<Provider>(
        std::move(provider),
        fmt::format("; log in again with `korvel auth login {}`", login_arguments));
}

}  // namespace korvel::provider::refusal
