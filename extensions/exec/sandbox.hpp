#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "extensions/exec/exec.hpp"

namespace exec::sandbox {

// What one evaluation came to.
struct Evaluation {
    std::string output;  // the console text
    std::optional<std::string> error;
    std::optional<nlohmann::json> value;  // the JSON form of the script's final value
    bool output_truncated = false;
    bool timed_out = false;

    friend bool operator==(const Evaluation&, const Evaluation&) = default;
};

// Evaluates `code` with the global `input` under `limits`, in a child process that runs
// `limits.helper`, and waits for it: at most the timeout and a second more, after which the
// child is killed and the evaluation has timed out. A crash of the engine is the evaluation's
// error "the JavaScript engine crashed ({})". Fails only when no runtime or context could be
// made (or the helper could not be started).
core::Result<Evaluation> evaluate(const std::string& code, const nlohmann::json& input,
                                  const Exec& limits);

// The helper's hidden entry, checked before the command line is parsed: when the arguments
// ask for it, confines the process (`confine_child`), passes on its warning, reads one
// evaluation request from standard input, answers on standard output and ends the process;
// otherwise none.
std::optional<int> child_entry(int argc, char** argv);

// Confines the child before it reads its request: an environment that holds only the time
// zone is the parent's part, the rest is done here (see platform::sandbox::confine). A system
// call outside what the engine and its pipes need then ends the child, which the evaluation
// reports as the sandbox's stop. Gives the warning for the user when a child started as root
// stays root; the parent writes the first one it is told to standard error.
core::Result<std::optional<std::string>> confine_child();

// The console text of one evaluation, kept up to `cap` bytes.
struct Console {
    std::string text;
    std::uint64_t cap = 0;
    bool truncated = false;
    // Told of each piece of text as it is kept.
    std::function<void(std::string_view)> sink;

    // Appends whole characters while they fit under the cap; the first that does not fit
    // sets `truncated` and drops the rest of `line`.
    void append(std::string_view line);
};

// What becomes of the engine after an evaluation in this process.
enum class Teardown {
    Release,  // free the context, then the runtime
    Abandon,  // leave them to the end of the process, which follows at once
};

// Who is told what, while an evaluation runs in this process.
struct Hooks {
    std::function<void(std::string_view)> output;  // each piece of console text kept
    std::function<void()> poll;                    // each time the engine polls its deadline
};

// One evaluation in this process, the input given as JSON text. The engine may crash the
// process when a script reaches the memory limit: `evaluate` runs this in a child.
core::Result<Evaluation> evaluate_here(const std::string& code, const std::string& input,
                                       const Exec& limits, Hooks hooks = {},
                                       Teardown teardown = Teardown::Release);

}  // namespace exec::sandbox
