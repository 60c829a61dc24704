/*
 * Supplies the pieces the tests build on: an account, a set of links and a conversation that joins
 * them. The conversation publishes through the snapshot inside its links, so a test that keeps its
 * own copy of the links can read the result there or hand the same snapshot to a worker. The
 * workspace comes from `folders()`.
 */
#pragma once

// A conversation for tests, on a given provider, without tools, in a session never stored.

#include <chrono>
#include <memory>
#include <optional>

#include "bin/interactive/tests/folders.hpp"
#include "bin/interactive/worker/conversation.hpp"
#include "bin/provider/registry.hpp"

namespace interactive_test {

using korvel::interactive::worker::Conversation;
using korvel::interactive::worker::Links;

// The lookup result is dereferenced twice with no check, so the name must be one the registry
// knows. `std::nullopt` leaves the account unnamed.
inline korvel::provider::account::Account anthropic() {
    return {**korvel::provider::find("anthropic"), std::nullopt};
}

// Each call makes a new snapshot and a new command object; conversations share state only when
// given the same links.
inline Links links() {
    return {std::make_shared<korvel::interactive::worker::Snapshot>(),
            std::make_shared<korvel::interactive::worker::Commands>(),
            {}};
}

// Its model is described already, so that the catalogue is never asked.
inline Conversation conversation(
    Links links, std::shared_ptr<core::provider::ModelProvider> provider = nullptr) {
    auto account = anthropic();
    korvel::tools::Tools tools{{},
                               {},
                               {},
                               {},
                               {},
                               [] { return korvel::tools::Widgets{}; },
                               korvel::tasks::Tasks::with(nullptr, 0, std::nullopt, {}, nullptr)};
    core::session::Workspace workspace{folders().work, std::nullopt};
    return Conversation{account,
                        {"m", "v"},
                        std::move(tools),
                        workspace,
                        {{}, {}, std::chrono::system_clock::now()},
                        {},
                        {},
                        account,
                        std::nullopt,
                        std::nullopt,
                        std::move(provider),
                        {},
                        korvel::interactive::status::Status(tui::widget::Widgets{}),
                        std::move(links),
                        true,
                        false};
}

}  // namespace interactive_test
