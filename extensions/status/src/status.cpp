/*
 * Builds the extension by listing one command and five widgets in a fixed order. The command and
 * the model and sending widgets are made without arguments, while the other three widgets are
 * handed one common accounting of the responses.
 */
#include "extensions/status/src/status.hpp"

#include <memory>

#include "extensions/status/src/commands/report.hpp"
#include "extensions/status/src/widgets/context.hpp"
#include "extensions/status/src/widgets/cost.hpp"
#include "extensions/status/src/widgets/model.hpp"
#include "extensions/status/src/widgets/sending.hpp"
#include "extensions/status/src/widgets/speed.hpp"

namespace status {

core::extension::Extension Status::extension() {
    using core::extension::command::Command;
    using core::extension::widget::Widget;
    core::extension::Extension extension{
        "status",
        "Widgets that show the model of the session, whether a turn is in progress, and the "
        "token usage and output speed of the session.",
        {}};
    auto& items = extension.items;
    // The context, speed and cost widgets each hold this pointer and pass on every event they get,
    // so the accounting lives as long as any of them.
    auto responses = std::make_shared<responses::Shared>();
    items.emplace_back(std::shared_ptr<Command>(std::make_shared<commands::report::Report>()));
    items.emplace_back(std::shared_ptr<Widget>(std::make_shared<widgets::model::Model>()));
    items.emplace_back(
        std::shared_ptr<Widget>(std::make_shared<widgets::context::Context>(responses)));
    items.emplace_back(std::shared_ptr<Widget>(std::make_shared<widgets::speed::Speed>(responses)));
    items.emplace_back(std::shared_ptr<Widget>(std::make_shared<widgets::cost::Cost>(responses)));
    items.emplace_back(std::shared_ptr<Widget>(std::make_shared<widgets::sending::Sending>()));
    return extension;
}

}  // namespace status
