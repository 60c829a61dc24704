#pragma once

#include <chrono>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/common/view.hpp"

namespace tools_test {

using Outcome = core::session::ToolOutcome;

// Advances a call until it yields its outcome, within a bounded time.
inline Outcome finish(core::extension::tool::ToolTask& call) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline)
        if (auto outcome = call.advance()) return std::move(*outcome);
    ADD_FAILURE() << "the call did not finish";
    return Outcome::Failure{"unfinished"};
}

// The one JSON content of an output, or null.
inline nlohmann::json json_of(const Outcome& outcome) {
    const auto* output = std::get_if<Outcome::Output>(&outcome.kind);
    if (!output || output->contents.size() != 1) return nullptr;
    const auto* json = std::get_if<core::session::Content::Json>(&output->contents[0].kind);
    return json ? json->value : nlohmann::json();
}

// The failure message or not-run reason, or none for an output.
inline std::optional<std::string> failure_of(const Outcome& outcome) {
    if (const auto* failure = std::get_if<Outcome::Failure>(&outcome.kind)) return failure->message;
    if (const auto* not_run = std::get_if<Outcome::NotRun>(&outcome.kind)) return not_run->reason;
    return std::nullopt;
}

inline std::string text_of(const core::extension::tool::ToolTask& call) {
    return extension_common::view::text(call.render());
}

}  // namespace tools_test
