#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/session.hpp"
#include "core/span.hpp"

// Sessions written as JSON lines in the `events` form of `run` (the stored event with its
// "time" in milliseconds and an optional "index"), and spans written as text with their styles.
namespace status_test {

core::session::Session parse(std::string_view lines);

// A file of tests/fixtures.
core::session::Session fixture(std::string_view name);

// Short constructors of the events that the accounting reads.
core::session::Event prompt(std::optional<std::uint64_t> window = std::nullopt,
                            std::string provider = "anthropic", std::string model = "opus");
core::session::Event invocation(std::string provider = "anthropic", std::string model = "opus",
                                std::string variant = "high");
core::session::Event completion(core::session::Usage usage, bool error = false);
core::session::Event tool_call();
core::session::Event task(std::string id, core::session::Event event);
// Appends the event at `millis` after the epoch.
void add(core::session::Session& session, core::session::Event event, int millis);

// Plain text as it is; a styled text as "{style|text}"; a spinner as "{spinner style}".
std::string styled(const core::Spans& spans);

}  // namespace status_test
