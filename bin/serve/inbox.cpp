/*
 * Hands a worker its jobs, those put back in `deferred` before those in the channel. `next` waits
 * for one job and, given an idle time and a door, decides when the worker ends; `take_prompts`
 * gathers waiting queued prompts without blocking.
 */
#include "bin/serve/inbox.hpp"

namespace korvel::serve::worker {

std::string Prompts::joined() const {
    std::string text;
    for (const auto& piece : texts) {
        // Compares addresses, not texts, so equal pieces are still separated.
        if (&piece != &texts.front()) text += "\n\n";
        text += piece;
    }
    return text;
}

std::optional<Job> Inbox::next() {
    if (!deferred.empty()) {
        Job job = std::move(deferred.front());
        deferred.pop_front();
        return job;
    }
    if (!idle || !door) return receiver.recv();
    auto quiet = std::chrono::steady_clock::now();  // since nothing ran
    for (;;) {
        auto job = receiver.recv_for(*idle);
        bool released = job && std::holds_alternative<Job::Release>(job->kind);
        if (job && !released) return std::move(*job);
        if (!job && job.error() == core::RecvError::Closed) return std::nullopt;
        auto now = std::chrono::steady_clock::now();
        if (working && working()) {
            quiet = now;
            // Work is still running, so a release is refused; the count and the wake-up tell those
            // waiting on the door.
            if (released) {
                std::lock_guard lock(door->mutex);
                ++door->declined;
                door->changed.notify_all();
            }
            continue;
        }
        // Holding delays the end only within `linger` of the last running work, and a release
        // skips it.
        if (!released && holding && now - quiet < linger && holding()) continue;
        std::lock_guard lock(door->mutex);
        // A last look under the door's lock: a job that arrived meanwhile is returned and the door
        // stays open.
        if (auto late = receiver.try_recv()) return std::move(*late);
        door->closed = true;
        return std::nullopt;
    }
}

std::optional<Prompts> Inbox::take_prompts() {
    Prompts prompts;
    for (;;) {
        std::optional<Job> job;
        if (!deferred.empty()) {
            job.emplace(std::move(deferred.front()));
            deferred.pop_front();
        } else if (auto received = receiver.try_recv()) {
            job.emplace(std::move(*received));
        } else {
            break;
        }
        if (std::holds_alternative<Job::Tasks>(job->kind)) continue;  // the turn drains them
        const auto* input = std::get_if<Job::Input>(&job->kind);
        const auto* prompt =
            input ? std::get_if<core::transport::input::Input::Prompt>(&input->input.kind)
                  : nullptr;
        if (!prompt || !input->queued) {
            // Put back at the front, so `next` returns it before anything newer.
            deferred.push_front(std::move(*job));
            break;
        }
        prompts.texts.push_back(prompt->text);
        prompts.attachments.insert(prompts.attachments.end(), prompt->attachments.begin(),
                                   prompt->attachments.end());
        // The last prompt with a system text wins; one without leaves the earlier text.
        if (prompt->system) prompts.system = prompt->system;
    }
    if (prompts.texts.empty()) return std::nullopt;
    return prompts;
}

}  // namespace korvel::serve::worker
