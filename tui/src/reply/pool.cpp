#include "tui/src/reply/pool.hpp"

#include "platform/thread.hpp"

namespace tui::reply {

namespace {

constexpr std::size_t reply_threads = 32;
constexpr std::size_t reply_stack = 8 * 1024 * 1024;  // as much as the main thread has

}  // namespace

Pool::Pool(std::size_t threads, Starter starter) : limit_(threads), starter_(std::move(starter)) {}

Pool::~Pool() {
    std::unique_lock lock(mutex_);
    ended_.wait(lock, [&] { return threads_ == 0; });
}

bool Pool::start_thread(std::move_only_function<void()> body) {
    return platform::thread::start_detached(reply_stack, std::move(body));
}

Pool& Pool::replies() {
    static auto* pool = new Pool(reply_threads);  // never destroyed: its threads outlive main
    return *pool;
}

bool Pool::post(Job job) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(job));
    // A thread that cannot start leaves the job to those that run, if any.
    if (threads_ < limit_ && starter_([this] { work(); })) ++threads_;
    if (threads_ > 0) return true;
    queue_.pop_back();
    return false;
}

void Pool::work() {
    std::unique_lock lock(mutex_);
    while (!queue_.empty()) {
        auto job = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        job();
        job = nullptr;  // what the job held goes before the next one
        lock.lock();
    }
    --threads_;
    ended_.notify_all();
}

}  // namespace tui::reply
