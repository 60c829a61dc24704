/*
 * Runs one evaluation inside the calling process. It makes a runtime and sets its memory and stack
 * limits, installs a deadline check as the interrupt handler, makes a context and lets `run`
 * execute the script there. The result, the console text and the flags are then gathered into an
 * `Evaluation`. The handler and this function share `timed_out`, through which a timeout replaces
 * whatever error `run` gave.
 */
#include <chrono>
#include <memory>
#include <utility>

#include <fmt/core.h>

#include "extensions/exec/engine.hpp"
#include "extensions/exec/sandbox.hpp"
#include "extensions/exec/script.hpp"

namespace exec::sandbox {

namespace {

using Clock = std::chrono::steady_clock;

Clock::time_point deadline_after(const core::Duration& timeout) {
    auto now = Clock::now();
    auto left = std::chrono::duration_cast<Clock::duration>(timeout.chrono());
    // A timeout longer than the clock has left becomes the clock's last instant, since `now +
    // left` would overflow.
    if (left > Clock::time_point::max() - now) return Clock::time_point::max();
    return now + left;
}

}  // namespace

core::Result<Evaluation> evaluate_here(const std::string& code, const std::string& input,
                                       const Exec& limits, Hooks hooks, Teardown teardown) {
    auto runtime = engine::Runtime::create();
    if (!runtime) return core::fail("failed to create the JavaScript runtime: out of memory");
    runtime->set_memory_limit(limits.memory_limit);
    runtime->set_max_stack_size(limits.stack_size);

    // Taken before the context is made: making it and parsing the input count against the
    // timeout. Once expired, the flag stays set.
    auto timed_out = std::make_shared<bool>(false);
    auto deadline = deadline_after(limits.timeout);
    runtime->set_interrupt_handler([timed_out, deadline, poll = std::move(hooks.poll)] {
        if (poll) poll();
        bool expired = Clock::now() >= deadline;
        *timed_out = *timed_out || expired;
        return expired;
    });

    auto context = engine::Context::create(*runtime);
    if (!context) return core::fail("failed to create the JavaScript context: out of memory");
    auto buffer =
        std::make_shared<Console>(Console{{}, limits.output_cap, false, std::move(hooks.output)});

    Evaluation evaluation;
    auto result = run(*context, code, input, buffer);
    if (result)
        evaluation.value = std::move(*result);
    else
        evaluation.error = std::move(result.error());
    evaluation.output = std::move(buffer->text);
    evaluation.output_truncated = buffer->truncated;
    // Looked at after `run`, because an interrupted script comes back as an ordinary failure. With
    // a limit of 100 ms its text becomes "timed out after 100 ms".
    if (*timed_out) {
        evaluation.error = fmt::format("timed out after {} ms", limits.timeout.millis());
        evaluation.timed_out = true;
    }

    if (teardown == Teardown::Abandon) {
        context->abandon();
        runtime->abandon();
    }
    // The context was made from the runtime, so it has to go first.
    context.reset();
    runtime.reset();
    return evaluation;
}

}  // namespace exec::sandbox
