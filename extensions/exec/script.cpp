#include "extensions/exec/script.hpp"

#include <string_view>
#include <utility>
#include <vector>

#include <fmt/core.h>

#include "core/json/any.hpp"
#include "core/json/parse.hpp"
#include "extensions/exec/lines.hpp"

namespace exec::sandbox {

using engine::Context;
using engine::Failure;
using engine::Outcome;
using engine::PromiseState;
using engine::Value;

namespace {

constexpr const char* console_methods[] = {"log", "info", "warn", "error", "debug"};
constexpr std::size_t stack_lines = 5;
// What describing a failure may allocate past the memory limit: a script that failed at the
// limit leaves no room even to turn its error into text.
constexpr std::uint64_t describe_room = 1 << 20;
// What turning the final value into JSON text may allocate past the memory limit: the text of a
// result up to `max_result` bytes, in the engine's widest form and with its buffer's spare
// room, fits beside the script's own values however much of the limit they hold.
constexpr std::uint64_t result_room = 4 * max_result;

// Runs queued jobs while the promise is pending, one at a time, and nowhere else: jobs still
// queued once it has settled never run.
Outcome<Value> finish(Context& context, const Value& promise) {
    for (;;) {
        switch (context.promise_state(promise)) {
            case PromiseState::Pending: {
                bool ran = TRY(context.runtime().run_job());
                if (!ran) return std::unexpected(Failure::empty_queue());
                break;
            }
            case PromiseState::Fulfilled:
                return context.promise_result(promise);
            case PromiseState::Rejected:
                context.throw_value(context.promise_result(promise));
                return std::unexpected(Failure::exception());
            case PromiseState::NotAPromise:
                return promise;
        }
    }
}

Outcome<std::optional<nlohmann::json>> attempt(Context& context, const std::string& code,
                                               const std::string& input,
                                               const std::shared_ptr<Console>& buffer) {
    Value global = context.global();
    TRY_VOID(context.set(global, "input", TRY(context.parse_json(input))));
    Value methods = TRY(context.object());
    for (const char* name : console_methods)
        TRY_VOID(context.set(methods, name, TRY(console(context, buffer, name))));
    TRY_VOID(context.set(global, "console", std::move(methods)));

    Value completion = TRY(context.evaluate_async(code, "script.js"));
    Value result = TRY(finish(context, completion));
    Value value = TRY(context.get(result, "value"));
    if (context.promise_state(value) != PromiseState::NotAPromise)
        value = TRY(finish(context, value));
    context.runtime().widen_memory_limit(result_room);
    return to_json(context, value);
}

}  // namespace

std::expected<std::optional<nlohmann::json>, std::string> run(Context& context,
                                                              const std::string& code,
                                                              const std::string& input,
                                                              std::shared_ptr<Console> buffer) {
    auto value = attempt(context, code, input, buffer);
    if (!value) {
        context.runtime().widen_memory_limit(describe_room);
        return std::unexpected(describe(context, value.error()));
    }
    return std::move(*value);
}

void Console::append(std::string_view line) {
    std::size_t room = cap > text.size() ? static_cast<std::size_t>(cap - text.size()) : 0;
    std::size_t kept = line.size();
    if (kept > room) {
        // back to the start of the character that would cross the cap
        kept = room;
        while (kept > 0 && (static_cast<unsigned char>(line[kept]) & 0xC0) == 0x80)
            --kept;
        truncated = true;
    }
    if (kept == 0) return;
    text.append(line.substr(0, kept));
    if (sink) sink(line.substr(0, kept));
}

Outcome<Value> console(Context& context, std::shared_ptr<Console> buffer, const char* name) {
    return context.function(name, 0,
                            [&context, buffer](std::span<const Value> arguments) -> Outcome<Value> {
                                std::string line;
                                for (std::size_t i = 0; i < arguments.size(); ++i) {
                                    if (i > 0) line += ' ';
                                    line += TRY(format(context, arguments[i]));
                                }
                                line += '\n';
                                buffer->append(line);
                                return Value();
                            });
}

Outcome<std::string> format(Context& context, const Value& value) {
    if (value.is_string()) return context.text(value);
    if (value.is_object() && !context.is_function(value) && !context.is_error(value)) {
        auto text = TRY(stringify(context, value));
        if (text) return context.text(*text);
    }
    return context.to_string(value);
}

Outcome<std::optional<Value>> stringify(Context& context, const Value& value) {
    auto text = context.json_stringify(value);
    if (!text && text.error().kind == Failure::Kind::Exception) {
        context.take_exception();
        return std::nullopt;
    }
    return text;
}

namespace {

std::string too_large() {
    return fmt::format("the result is larger than {} bytes; write it in parts", max_result);
}

std::string too_deep() {
    return fmt::format("the result is nested deeper than {} levels", core::json::max_depth - 1);
}

// The exception that ended turning the value into JSON text: the engine's own limits make it
// the result's size or depth; any other (a cycle, a BigInt, a throwing `toJSON`) leaves the
// value without a JSON form.
Outcome<std::optional<nlohmann::json>> refused(Context& context) {
    Value thrown = context.take_exception();
    if (!context.is_error(thrown)) return std::nullopt;
    auto text = context.to_string(thrown);
    if (!text) {
        if (text.error().kind == Failure::Kind::Exception) context.take_exception();
        return std::nullopt;
    }
    if (*text == "InternalError: out of memory" || *text == "InternalError: string too long")
        return std::unexpected(Failure::binding(too_large()));
    if (*text == "InternalError: stack overflow")
        return std::unexpected(Failure::binding(too_deep()));
    return std::nullopt;
}

}  // namespace

Outcome<std::optional<nlohmann::json>> to_json(Context& context, const Value& value) {
    auto text = context.json_stringify(value);
    if (!text) {
        if (text.error().kind == Failure::Kind::Exception) return refused(context);
        return std::unexpected(std::move(text).error());
    }
    if (!*text) return std::nullopt;
    auto utf8 = context.text(**text);
    if (!utf8) {
        if (utf8.error().kind == Failure::Kind::Exception) return refused(context);
        return std::unexpected(std::move(utf8).error());
    }
    if (utf8->size() > max_result) return std::unexpected(Failure::binding(too_large()));
    auto json = core::json::read_text(core::json::any, *utf8);
    if (!json) {
        // JSON.stringify writes every other text that the reader takes; a lone surrogate it
        // writes as an escape, which the reader refuses
        return std::unexpected(Failure::binding(json.error().message == "recursion limit exceeded"
                                                    ? too_deep()
                                                    : "the result holds a lone surrogate"));
    }
    return std::move(*json);
}

std::string describe(Context& context, const Failure& failure) {
    switch (failure.kind) {
        case Failure::Kind::EmptyQueue:
            return "the script awaited a promise that never settles";
        case Failure::Kind::Binding:
            return failure.description;
        case Failure::Kind::Exception:
            break;
    }
    Value thrown = context.take_exception();
    auto message = format(context, thrown);
    if (!message && message.error().kind == Failure::Kind::Exception) context.take_exception();
    std::string text = message ? std::move(*message) : "unknown exception";
    if (!thrown.is_object()) return text;
    auto stack = context.get(thrown, "stack");
    if (!stack) {
        context.take_exception();
        return text;
    }
    if (!stack->is_string()) return text;
    auto trace = context.text(*stack);
    if (!trace) {
        if (trace.error().kind == Failure::Kind::Exception) context.take_exception();
        return text;
    }
    auto all = lines(*trace);
    for (std::size_t i = 0; i < all.size() && i < stack_lines; ++i) {
        text += '\n';
        text += all[i];
    }
    return text;
}

}  // namespace exec::sandbox
