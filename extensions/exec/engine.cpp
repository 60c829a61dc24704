/*
 * Wraps the engine's manual reference counts and error markers in C++ ownership types. Fallible
 * context operations return an outcome; when a script exception is the cause, it stays pending in
 * the context until `take_exception` collects it. Native callbacks go the other way: a static
 * trampoline finds the `Context` through the engine's opaque pointer, runs the stored function and
 * translates its outcome back. Unless abandoned, values must be destroyed first, then their
 * context, then the runtime.
 */
#include "extensions/exec/engine.hpp"

#include <exception>
#include <new>
#include <utility>

#include "core/json/utf8.hpp"

namespace exec::engine {

// ---------------------------------------------------------------------------------------------
// Value

Value::Value(const Value& other)
    : context_(other.context_),
      value_(other.context_ ? JS_DupValue(other.context_, other.value_) : other.value_) {}

// The source is left without a context, so its destructor frees nothing and the reference is
// released once.
Value::Value(Value&& other) noexcept
    : context_(std::exchange(other.context_, nullptr)),
      value_(std::exchange(other.value_, JS_UNDEFINED)) {}

// The parameter is already a copy or a moved value; after the swap it holds the old reference and
// frees it on return, which also makes self-assignment harmless.
Value& Value::operator=(Value other) noexcept {
    std::swap(context_, other.context_);
    std::swap(value_, other.value_);
    return *this;
}

Value::~Value() {
    if (context_) JS_FreeValue(context_, value_);
}

// Gives the reference away without freeing it, for engine calls that consume their argument and
// for results returned to the engine.
JSValue Value::release() {
    context_ = nullptr;
    return std::exchange(value_, JS_UNDEFINED);
}

bool Value::is_undefined() const {
    return JS_IsUndefined(value_);
}
bool Value::is_string() const {
    return JS_IsString(value_);
}
bool Value::is_object() const {
    return JS_IsObject(value_);
}

// ---------------------------------------------------------------------------------------------
// Runtime

std::unique_ptr<Runtime> Runtime::create() {
    JSRuntime* runtime = JS_NewRuntime();
    if (!runtime) return nullptr;
    return std::unique_ptr<Runtime>(new Runtime(runtime));
}

Runtime::~Runtime() {
    // Null after `abandon`, when nothing is freed.
    if (runtime_) JS_FreeRuntime(runtime_);
}

void Runtime::set_memory_limit(std::uint64_t bytes) {
    memory_limit_ = bytes;
    JS_SetMemoryLimit(runtime_, static_cast<size_t>(bytes));
}

void Runtime::widen_memory_limit(std::uint64_t bytes) {
    // Saturates instead of wrapping around: 64 MiB widened by 16 MiB gives 80 MiB, while the
    // initial UINT64_MAX stays as it is. Repeated calls add up, since the sum is stored as the new
    // limit.
    set_memory_limit(memory_limit_ > UINT64_MAX - bytes ? UINT64_MAX : memory_limit_ + bytes);
}

void Runtime::set_max_stack_size(std::uint64_t bytes) {
    JS_SetMaxStackSize(runtime_, static_cast<size_t>(bytes));
}

void Runtime::set_interrupt_handler(std::function<bool()> handler) {
    interrupt_ = std::move(handler);
    // The engine keeps the raw `this`, so the runtime object must stay at its address while
    // scripts can run.
    JS_SetInterruptHandler(
        runtime_,
        [](JSRuntime*, void* self) -> int {
            return static_cast<Runtime*>(self)->interrupt_() ? 1 : 0;
        },
        this);
}

Outcome<bool> Runtime::run_job() {
    JSContext* context = nullptr;
    int ran = JS_ExecutePendingJob(runtime_, &context);
    // The exception itself remains pending in the engine; the failure only says that there is one.
    if (ran < 0) return std::unexpected(Failure::exception());
    return ran > 0;
}

// ---------------------------------------------------------------------------------------------
// Context

std::unique_ptr<Context> Context::create(Runtime& runtime) {
    JSContext* context = JS_NewContext(runtime.runtime_);
    if (!context) return nullptr;
    std::unique_ptr<Context> result(new Context(context, &runtime));
    // Lets the static `call` get back to this object, whose heap address stays the same when the
    // unique_ptr moves.
    JS_SetContextOpaque(context, result.get());
    return result;
}

Context::~Context() {
    if (context_) JS_FreeContext(context_);
}

// Takes over the reference in `value`; the exception marker is not counted, so that path has
// nothing to free.
Outcome<Value> Context::wrap(JSValue value) {
    if (JS_IsException(value)) return std::unexpected(Failure::exception());
    return Value(context_, value);
}

Value Context::global() {
    return Value(context_, JS_GetGlobalObject(context_));
}

Outcome<Value> Context::object() {
    return wrap(JS_NewObject(context_));
}

JSValue Context::call(JSContext* context, JSValueConst, int count, JSValueConst* arguments,
                      int index) {
    auto* self = static_cast<Context*>(JS_GetContextOpaque(context));
    // C++ exceptions must not unwind through the engine's C frames, so they become JavaScript
    // exceptions here.
    try {
        std::vector<Value> values;
        values.reserve(static_cast<std::size_t>(count));
        // The engine only lends the arguments; each is duplicated because its `Value` will free
        // one reference.
        for (int i = 0; i < count; ++i)
            values.push_back(Value(context, JS_DupValue(context, arguments[i])));
        auto result = self->callbacks_[static_cast<std::size_t>(index)](values);
        if (result) return result->release();
        // A binding failure has no JavaScript exception behind it yet, so one is thrown. The "%s"
        // keeps percent signs in the description from being read as format directives.
        if (result.error().kind == Failure::Kind::Binding)
            return JS_ThrowInternalError(context, "%s", result.error().description.c_str());
        // For an exception failure the exception is already pending, and the marker is enough to
        // propagate it.
        return JS_EXCEPTION;
    } catch (const std::bad_alloc&) {
        return JS_ThrowOutOfMemory(context);
    } catch (const std::exception& error) {
        return JS_ThrowInternalError(context, "%s", error.what());
    }
}

Outcome<Value> Context::function(const char* name, int length, Callback callback) {
    // The position in `callbacks_` is what the engine hands back to `call` as `index`, 0 for the
    // first function, so entries must not be removed or reordered while the context lives.
    callbacks_.push_back(std::move(callback));
    int index = static_cast<int>(callbacks_.size() - 1);
    return wrap(JS_NewCFunctionMagic(context_, &Context::call, name, length, JS_CFUNC_generic_magic,
                                     index));
}

Outcome<void> Context::set(const Value& object, const char* key, Value value) {
    // The engine consumes the value even when setting fails, hence `release`.
    if (JS_SetPropertyStr(context_, object.value_, key, value.release()) < 0)
        return std::unexpected(Failure::exception());
    return {};
}

Outcome<Value> Context::get(const Value& object, const char* key) {
    return wrap(JS_GetPropertyStr(context_, object.value_, key));
}

Outcome<Value> Context::evaluate_async(const std::string& code, const char* filename) {
    // The engine needs a zero byte after the counted length, which `c_str` guarantees.
    return wrap(JS_Eval(context_, code.c_str(), code.size(), filename,
                        JS_EVAL_TYPE_GLOBAL | JS_EVAL_FLAG_ASYNC));
}

Outcome<Value> Context::parse_json(const std::string& text) {
    return wrap(JS_ParseJSON(context_, text.c_str(), text.size(), "input"));
}

Outcome<std::optional<Value>> Context::json_stringify(const Value& value) {
    JSValue text = JS_JSONStringify(context_, value.value_, JS_UNDEFINED, JS_UNDEFINED);
    if (JS_IsException(text)) return std::unexpected(Failure::exception());
    // The result for undefined or a function, for example, which have no JSON form; this is not a
    // failure.
    if (JS_IsUndefined(text)) return std::nullopt;
    return Value(context_, text);
}

bool Context::is_function(const Value& value) {
    return JS_IsFunction(context_, value.value_);
}
bool Context::is_error(const Value& value) {
    return JS_IsError(context_, value.value_);
}

Outcome<std::string> Context::text(const Value& string) {
    std::size_t length = 0;
    const char* bytes = JS_ToCStringLen(context_, &length, string.value_);
    if (!bytes) return std::unexpected(Failure::exception());
    // Copied before the engine's buffer is freed, and by length, so that embedded zero bytes
    // survive.
    std::string result(bytes, length);
    JS_FreeCString(context_, bytes);
    // the engine writes a lone surrogate as its own three bytes, which UTF-8 does not allow
    if (!core::json::utf8::valid(result))
        return std::unexpected(Failure::binding("the string is not valid UTF-8"));
    return result;
}

Outcome<std::string> Context::to_string(const Value& value) {
    // Conversion can run the script's own `toString` and can throw, as it does for a symbol.
    auto string = wrap(JS_ToString(context_, value.value_));
    if (!string) return std::unexpected(std::move(string).error());
    return text(*string);
}

PromiseState Context::promise_state(const Value& value) {
    switch (JS_PromiseState(context_, value.value_)) {
        case JS_PROMISE_PENDING:
            return PromiseState::Pending;
        case JS_PROMISE_FULFILLED:
            return PromiseState::Fulfilled;
        case JS_PROMISE_REJECTED:
            return PromiseState::Rejected;
        // The engine answers with a value outside its three states when given something other than
        // a promise.
        default:
            return PromiseState::NotAPromise;
    }
}

Value Context::promise_result(const Value& promise) {
    return Value(context_, JS_PromiseResult(context_, promise.value_));
}

Value Context::take_exception() {
    // Fetching also clears the pending exception, and its reference passes to the returned value.
    return Value(context_, JS_GetException(context_));
}

void Context::throw_value(Value value) {
    JS_Throw(context_, value.release());
}

}  // namespace exec::engine
