/*
 * Keeps prompts and tasks in one order of arrival, while the prompts' texts stay in the caller's
 * list. Since that list may shrink or grow elsewhere, `pop_prompts`, and `pop` through it, first
 * call `reconcile` to match the entries to it.
 */
#include "tui/src/app/queue.hpp"

#include <algorithm>
#include <iterator>

namespace tui::app::queue {

namespace {

bool is_prompt(const Queued& entry) {
    return std::holds_alternative<Queued::Prompt>(entry.kind);
}

}  // namespace

void Queue::push_prompt(Texts& list, std::string text) {
    list.push_back(std::move(text));
    entries_.push_back(Queued{Queued::Prompt{}});
}

void Queue::push_task(reply::Handler task) {
    entries_.push_back(Queued{Queued::Task{std::move(task)}});
}

void Queue::reconcile(std::size_t count) {
    auto prompts =
        static_cast<std::size_t>(std::count_if(entries_.begin(), entries_.end(), is_prompt));
    for (; prompts > count; --prompts) {
        auto last = std::find_if(entries_.rbegin(), entries_.rend(), is_prompt);
        // `erase` needs a forward iterator, and `base` points one past its reverse iterator, hence
        // the `next`.
        entries_.erase(std::next(last).base());
    }
    for (; prompts < count; ++prompts)
        entries_.push_back(Queued{Queued::Prompt{}});
}

std::optional<Texts> Queue::pop_prompts(Texts& list) {
    // Guarantees that the list holds at least `leading` texts. With prompt, prompt, task, prompt
    // and texts a, b, c, this returns a and b; the task then leads and c waits behind it.
    reconcile(list.size());
    std::size_t leading = 0;
    while (leading < entries_.size() && is_prompt(entries_[leading]))
        ++leading;
    if (leading == 0) return std::nullopt;
    entries_.erase(entries_.begin(), entries_.begin() + static_cast<std::ptrdiff_t>(leading));
    Texts texts(std::make_move_iterator(list.begin()),
                std::make_move_iterator(list.begin() + static_cast<std::ptrdiff_t>(leading)));
    list.erase(list.begin(), list.begin() + static_cast<std::ptrdiff_t>(leading));
    return texts;
}

std::optional<Popped> Queue::pop(Texts& list) {
    if (auto texts = pop_prompts(list)) return Popped{std::move(*texts)};
    if (entries_.empty()) return std::nullopt;
    // `pop_prompts` found no prompt in front, so the first entry must be a task.
    auto task = std::move(std::get<Queued::Task>(entries_.front().kind).handler);
    entries_.pop_front();
    return Popped{std::move(task)};
}

Texts Queue::take_prompts(Texts& list) {
    Texts texts = std::move(list);
    list.clear();
    reconcile(0);
    return texts;
}

std::optional<std::string> Queue::recall(Texts& list) {
    if (list.empty()) return std::nullopt;
    std::string text = std::move(list.back());
    list.pop_back();
    reconcile(list.size());
    return text;
}

}  // namespace tui::app::queue
