#pragma once

// The steps of one evaluation inside an engine context.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "extensions/exec/engine.hpp"
#include "extensions/exec/sandbox.hpp"

namespace exec::sandbox {

// Sets the globals `input` (parsed from the JSON text `input`) and `console`, evaluates the
// code and settles its result: the JSON form of the final value (none when it has none), or
// the text of the first failure.
std::expected<std::optional<nlohmann::json>, std::string> run(engine::Context& context,
                                                              const std::string& code,
                                                              const std::string& input,
                                                              std::shared_ptr<Console> buffer);

// One console method, writing to `buffer`.
engine::Outcome<engine::Value> console(engine::Context& context, std::shared_ptr<Console> buffer,
                                       const char* name);

// A value's text as the console writes it.
engine::Outcome<std::string> format(engine::Context& context, const engine::Value& value);

// JSON.stringify of the value; none when it gives undefined or throws (the exception is taken
// out of the context).
engine::Outcome<std::optional<engine::Value>> stringify(engine::Context& context,
                                                        const engine::Value& value);

// The most bytes of JSON text that a script's final value may take.
inline constexpr std::size_t max_result = 16 << 20;

// The value's JSON form: none when it has none (undefined, a function, a symbol, or a value
// whose JSON.stringify throws, such as a cycle). A value that has one but cannot be returned
// fails with the reason, as a binding failure: its text is larger than `max_result`, it nests
// deeper than the JSON reader accepts, or it holds a lone surrogate.
engine::Outcome<std::optional<nlohmann::json>> to_json(engine::Context& context,
                                                       const engine::Value& value);

// The error text of a failure; takes a pending exception out of the context.
std::string describe(engine::Context& context, const engine::Failure& failure);

}  // namespace exec::sandbox
