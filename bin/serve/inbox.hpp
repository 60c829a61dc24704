#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <expected>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "bin/serve/job.hpp"
#include "core/channel.hpp"
#include "core/session.hpp"

namespace korvel::serve::worker {

// Prompts that were queued behind a running turn, taken together.
struct Prompts {
    std::vector<std::string> texts;
    std::vector<core::session::File> attachments;
    std::optional<std::string> system;  // the last one given

    // The texts as one prompt, separated by blank lines.
    std::string joined() const;
};

// What a worker's tools came to: the extension commands' names, or why they could not be made.
using Ready = std::expected<std::vector<std::string>, std::string>;

// How jobs reach a worker that may end for want of them: it closes the door under its lock
// only when no job has come, so that no job sent is lost; it opens when the thread has ended.
struct Door {
    std::mutex mutex;
    std::condition_variable changed;
    bool closed = false;         // the worker takes no more jobs
    bool ended = false;          // its thread is gone, with all that its session held
    std::size_t declined = 0;    // releases refused because work ran
    std::optional<Ready> tools;  // none while they are being made
};

// The worker thread's view of its jobs.
struct Inbox {
    core::Receiver<Job> receiver;
    std::deque<Job> deferred;  // taken off the channel, still to handle in order
    std::size_t taken = 0;     // queued prompts merged into the running turn, not yet reported
    // After this long without a job the worker ends, closing `door`, unless `working` says
    // that what its session started still runs, or `holding` says that it holds what an end
    // would lose and `linger` has not passed. None: it waits as long as the channel is open.
    std::optional<std::chrono::milliseconds> idle;
    std::function<bool()> working;
    std::function<bool()> holding;
    std::chrono::milliseconds linger{0};
    std::shared_ptr<Door> door;

    // The next job, waiting for one; none once the channel is closed and nothing is deferred,
    // or once the worker has been idle long enough.
    std::optional<Job> next();
    // The queued prompts at the front, without waiting; task wake-ups met on the way are
    // dropped, and the first other job is put back in front.
    std::optional<Prompts> take_prompts();
};

}  // namespace korvel::serve::worker
