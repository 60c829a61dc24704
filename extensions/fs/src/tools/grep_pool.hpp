#pragma once

#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <stop_token>
#include <thread>
#include <variant>
#include <vector>

#include "core/channel.hpp"

// A few threads that do jobs and hand their results back in the order the jobs were given.
namespace fs::tools::grep {

template <class Job, class Result>
class OrderedPool {
  public:
    using Work = std::function<Result(Job&)>;

    // `make_work` runs once on each thread and gives what does that thread's jobs.
    OrderedPool(std::size_t threads, std::size_t window, std::function<Work()> make_work)
        : window_(window) {
        auto [sender, receiver] = core::channel<Task>();
        sender_.emplace(std::move(sender));
        auto tasks = std::make_shared<core::Receiver<Task>>(std::move(receiver));
        for (std::size_t i = 0; i < threads; ++i) {
            threads_.emplace_back([tasks, make_work](std::stop_token stop) {
                Work work;
                std::exception_ptr failure;
                try {
                    work = make_work();
                } catch (...) {
                    failure = std::current_exception();
                }
                while (!stop.stop_requested()) {
                    auto task = tasks->recv();
                    if (!task) break;
                    Outcome outcome = failure;
                    if (!failure) {
                        try {
                            outcome = work(task->job);
                        } catch (...) {
                            outcome = std::current_exception();
                        }
                    }
                    std::move(task->reply).send(std::move(outcome));
                }
            });
        }
    }

    OrderedPool(const OrderedPool&) = delete;
    OrderedPool& operator=(const OrderedPool&) = delete;

    ~OrderedPool() {
        for (auto& thread : threads_)
            thread.request_stop();
        sender_.reset();  // wakes the threads that wait for a job
        threads_.clear();
    }

    // Whether `window` jobs wait for their results to be taken.
    bool full() const { return pending_.size() >= window_; }
    bool empty() const { return pending_.empty(); }

    void submit(Job job) {
        auto [reply, result] = core::oneshot<Outcome>();
        pending_.push_back(std::move(result));
        sender_->send(Task{std::move(job), std::move(reply)});
    }

    // The result of the oldest job not yet taken, once it is done; a job's exception is
    // thrown here.
    Result take() {
        auto outcome = pending_.front().recv();
        pending_.pop_front();
        if (!outcome) throw std::runtime_error("a search thread ended early");
        if (auto* failure = std::get_if<std::exception_ptr>(&*outcome))
            std::rethrow_exception(*failure);
        return std::get<Result>(std::move(*outcome));
    }

  private:
    using Outcome = std::variant<std::exception_ptr, Result>;
    struct Task {
        Job job;
        core::OneshotSender<Outcome> reply;
    };

    std::size_t window_;
    std::optional<core::Sender<Task>> sender_;
    std::deque<core::Receiver<Outcome>> pending_;
    std::vector<std::jthread> threads_;
};

}  // namespace fs::tools::grep
