#pragma once

#include <cstddef>
#include <deque>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "tui/src/reply.hpp"

namespace tui::app::queue {

// What waits for the running reply. A prompt's text lives in the client state's queued list, in
// the same order, since the running reply may take it from there.
struct Queued {
    struct Prompt {};
    struct Task {
        reply::Handler handler;
    };
    std::variant<Prompt, Task> kind;
};

using Texts = std::vector<std::string>;

// Either the leading queued prompts or the task at the front.
using Popped = std::variant<Texts, reply::Handler>;

// Entries leave strictly from the front; the prompts at the front always leave together. The
// number of prompt entries equals the length of the queued list after every operation.
class Queue {
  public:
    void push_prompt(Texts& list, std::string text);
    void push_task(reply::Handler task);
    // Restores the invariant after the list changed elsewhere: surplus prompt entries go from the
    // back, missing ones are appended.
    void reconcile(std::size_t count);
    std::optional<Texts> pop_prompts(Texts& list);
    std::optional<Popped> pop(Texts& list);
    Texts take_prompts(Texts& list);
    std::optional<std::string> recall(Texts& list);

    const std::deque<Queued>& entries() const { return entries_; }
    bool empty() const { return entries_.empty(); }

  private:
    std::deque<Queued> entries_;
};

}  // namespace tui::app::queue
