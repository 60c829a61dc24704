/*
 * Answers for a provider that cannot be used yet: listing models, login and invocation all end in
 * the same configuration error, which names the provider's id. The first two return it directly,
 * while `invoke` delivers it through its event stream.
 */
#include "bin/provider/unavailable.hpp"

#include <fmt/format.h>

#include <deque>
#include <utility>

namespace korvel::provider {

namespace {

using core::session::Event;

// Hands out the stored events once, front to back, and then `nullopt` on every further call.
class Events : public core::Iterator<Event> {
  public:
    explicit Events(std::deque<Event> items) : items_(std::move(items)) {}

    std::optional<Event> next() override {
        if (items_.empty()) return std::nullopt;
        // Moved out before `pop_front`, which destroys the element.
        auto item = std::move(items_.front());
        items_.pop_front();
        return item;
    }

  private:
    std::deque<Event> items_;
};

}  // namespace

core::provider::ModelProviderError Unavailable::error(std::string_view id) {
    return core::provider::ModelProviderError::Config{
        fmt::format("{}: this provider is not available yet", id)};
}

std::expected<std::vector<core::provider::ModelInfo>, core::provider::ModelProviderError>
Unavailable::list_models() {
    return std::unexpected(error(id_));
}

core::IteratorPtr<Event> Unavailable::invoke(const core::provider::ModelInfo& model,
                                             const core::session::Session&,
                                             const std::optional<std::string>&,
                                             const std::vector<core::extension::tool::ToolInfo>&,
                                             core::provider::CancellationCheck) {
    // The invocation comes first and the error travels in the completion, so a consumer sees a
    // turn that starts and then fails.
    std::deque<Event> items;
    items.emplace_back(Event::Invocation{id_, model.name, model.variant});
    items.emplace_back(Event::Completion{{}, {}, error(id_)});
    return std::make_unique<Events>(std::move(items));
}

std::expected<core::IteratorPtr<core::provider::LoginItem>, core::provider::ModelProviderError>
Unavailable::login(const std::string&, core::provider::LoginMethod) {
    return std::unexpected(error(id_));
}

}  // namespace korvel::provider
