#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <mutex>

namespace tui::reply {

// Threads that run jobs: started as jobs need them, at most a fixed number, each ending as soon as
// no job waits (so that none is left for a forked child to miss). A job that finds them all busy
// waits for one (interrupted replies finish in their own time, holding theirs).
class Pool {
  public:
    using Job = std::move_only_function<void()>;
    // Starts a detached thread running the body; false when it cannot.
    using Starter = std::function<bool(std::move_only_function<void()>)>;

    explicit Pool(std::size_t threads, Starter starter = start_thread);
    Pool(const Pool&) = delete;
    Pool& operator=(const Pool&) = delete;
    // Waits for the jobs posted and the threads to end.
    ~Pool();

    // False when no thread runs and none can be started: the job is dropped then.
    bool post(Job job);

    // The pool of the interface's replies; it lives as long as the process.
    static Pool& replies();

  private:
    static bool start_thread(std::move_only_function<void()> body);
    void work();

    std::size_t limit_;
    Starter starter_;
    std::mutex mutex_;
    std::condition_variable ended_;
    std::deque<Job> queue_;
    std::size_t threads_ = 0;
};

}  // namespace tui::reply
