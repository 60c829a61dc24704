#pragma once

// The sandbox's only contact with the JavaScript engine: runtimes, contexts, values, objects,
// functions made from native callbacks, promises, exceptions, and the engine's JSON parser and
// JSON.stringify. Nothing else includes the engine's header, so that another engine with the
// same abilities (QuickJS-NG) can take its place here alone.

#include <quickjs.h>

#include <cstdint>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace exec::engine {

// What keeps an engine operation from giving its result.
struct Failure {
    enum class Kind {
        Exception,   // a JavaScript exception, pending in the context
        EmptyQueue,  // a promise is pending and no job is left to run
        Binding,     // the binding itself: allocation, conversion, text that is not UTF-8
    };
    Kind kind;
    std::string description;  // for Binding

    static Failure exception() { return {Kind::Exception, {}}; }
    static Failure empty_queue() { return {Kind::EmptyQueue, {}}; }
    static Failure binding(std::string description) {
        return {Kind::Binding, std::move(description)};
    }
};

template <class T>
using Outcome = std::expected<T, Failure>;

// One counted reference to a value of a context; released when destroyed. Values must be gone
// before their context is.
class Value {
  public:
    Value() = default;
    Value(const Value& other);
    Value(Value&& other) noexcept;
    Value& operator=(Value other) noexcept;
    ~Value();

    bool is_undefined() const;
    bool is_string() const;
    bool is_object() const;

  private:
    friend class Context;
    Value(JSContext* context, JSValue value) : context_(context), value_(value) {}
    JSValue release();

    JSContext* context_ = nullptr;
    JSValue value_ = JS_UNDEFINED;
};

class Runtime {
  public:
    // None when the engine cannot allocate a runtime.
    static std::unique_ptr<Runtime> create();
    Runtime(const Runtime&) = delete;
    Runtime& operator=(const Runtime&) = delete;
    ~Runtime();

    void set_memory_limit(std::uint64_t bytes);
    // Allows `bytes` more than the memory limit.
    void widen_memory_limit(std::uint64_t bytes);
    void set_max_stack_size(std::uint64_t bytes);
    // Polled by the engine while script code runs; a true answer aborts the script with an
    // exception that scripts cannot catch.
    void set_interrupt_handler(std::function<bool()> handler);

    // Runs the oldest queued job: true when one ran, false when the queue was empty; the
    // job's exception when it failed.
    Outcome<bool> run_job();

    // Leaves the runtime to the end of the process: for a process that exits right after.
    void abandon() { runtime_ = nullptr; }

  private:
    friend class Context;
    explicit Runtime(JSRuntime* runtime) : runtime_(runtime) {}
    JSRuntime* runtime_;
    std::uint64_t memory_limit_ = UINT64_MAX;
    std::function<bool()> interrupt_;
};

enum class PromiseState { NotAPromise, Pending, Fulfilled, Rejected };

class Context {
  public:
    // A native function: its arguments, and its result or failure. A failure becomes an
    // exception thrown into the calling script.
    using Callback = std::function<Outcome<Value>(std::span<const Value> arguments)>;

    // A context with all the standard built-in objects; none when the engine cannot make one.
    static std::unique_ptr<Context> create(Runtime& runtime);
    Context(const Context&) = delete;
    Context& operator=(const Context&) = delete;
    ~Context();

    Value global();
    Outcome<Value> object();
    Outcome<Value> function(const char* name, int length, Callback callback);
    Outcome<void> set(const Value& object, const char* key, Value value);
    Outcome<Value> get(const Value& object, const char* key);

    // Evaluates global code (not a module, not forced strict, no backtrace barrier) that may
    // use top-level `await`: a promise of an object whose `value` is the completion value.
    Outcome<Value> evaluate_async(const std::string& code, const char* filename);
    Outcome<Value> parse_json(const std::string& text);
    // JSON.stringify without replacer or indentation: a string, or none for undefined.
    Outcome<std::optional<Value>> json_stringify(const Value& value);

    bool is_function(const Value& value);
    bool is_error(const Value& value);

    // The UTF-8 text of a string value.
    Outcome<std::string> text(const Value& string);
    // JavaScript's ToString, as UTF-8 text.
    Outcome<std::string> to_string(const Value& value);

    PromiseState promise_state(const Value& value);
    // The fulfilment value or the rejection reason of a settled promise.
    Value promise_result(const Value& promise);

    // Takes the pending exception out of the context.
    Value take_exception();
    // Makes `value` the pending exception.
    void throw_value(Value value);

    // The runtime that the context was made in.
    Runtime& runtime() { return *runtime_; }

    void abandon() { context_ = nullptr; }

  private:
    Context(JSContext* context, Runtime* runtime) : context_(context), runtime_(runtime) {}
    static JSValue call(JSContext* context, JSValueConst self, int count, JSValueConst* arguments,
                        int index);
    Outcome<Value> wrap(JSValue value);

    JSContext* context_;
    Runtime* runtime_;
    std::vector<Callback> callbacks_;
};

}  // namespace exec::engine
