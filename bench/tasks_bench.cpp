// Background tasks in process, with a runner whose conversations answer at once: the time from
// `spawn` to the task's first turn, what a foreground `task` call adds to that turn, and how
// soon `task_wait` returns once the task it waits for ends. Medians of many runs.
#include <fmt/core.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "bench/statistics.hpp"
#include "bin/tasks/registry.hpp"
#include "bin/tasks/tasks.hpp"
#include "bin/tasks/tools/turn.hpp"
#include "bin/tasks/tools/wait.hpp"

namespace {

using Clock = std::chrono::steady_clock;
using korvel::tasks::Answer;
using korvel::tasks::Tasks;

constexpr int runs = 300;

// Turns that note when they began and, while `hold` is set, wait until released.
struct Turns {
    std::mutex lock;
    std::condition_variable changed;
    Clock::time_point began;
    bool hold = false;
    bool released = false;

    Answer<std::string> turn() {
        std::unique_lock guard(lock);
        began = Clock::now();
        changed.wait(guard, [&] { return !hold || released; });
        return std::string("done");
    }
};

class Conversation : public korvel::tasks::Conversation {
  public:
    explicit Conversation(Turns& turns) : turns_(turns) {}
    Answer<std::string> send(const std::string&, const korvel::tasks::Control&) override {
        return turns_.turn();
    }
    void flush(const korvel::tasks::Control&) override {}
    void close(const korvel::tasks::Control&) override {}

  private:
    Turns& turns_;
};

class Runner : public korvel::tasks::Runner {
  public:
    explicit Runner(Turns& turns) : turns_(turns) {}
    Answer<std::string> resolve(const std::string& identifier) override { return identifier; }
    Answer<std::unique_ptr<korvel::tasks::Conversation>> start(const korvel::tasks::Spec&,
                                                               const Tasks&) override {
        return std::make_unique<Conversation>(turns_);
    }
    Answer<korvel::tasks::Models> models(const std::optional<std::string>&) override {
        return korvel::tasks::Models{};
    }

  private:
    Turns& turns_;
};

void wait_until_done(const Tasks& tasks, std::uint64_t number) {
    std::uint64_t numbers[] = {number};
    tasks.registry().wait(numbers, Clock::now() + std::chrono::seconds(10));
}

}  // namespace

int main() {
    Turns turns;
    // A conversation of its own for each figure, each within the tasks one conversation may start.
    auto conversation = [&] {
        return Tasks::with(std::make_shared<Runner>(turns), 0, "a/m:v", {}, nullptr);
    };
    korvel::tasks::Spec spec{"a/m:v", {}, false};

    std::vector<Clock::duration> to_turn;
    auto tasks = conversation();
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto number = tasks.spawn(std::nullopt, spec, "p", 0, 0).value();
        wait_until_done(tasks, number);
        std::lock_guard guard(turns.lock);
        to_turn.push_back(turns.began - start);
    }

    tasks.close();

    std::vector<Clock::duration> foreground;
    tasks = conversation();
    for (int i = 0; i < runs; ++i) {
        korvel::tasks::tools::turn::TurnCall call(
            {},
            [&](const Tasks& own) -> Answer<std::pair<std::uint64_t, bool>> {
                auto number = own.spawn(std::nullopt, spec, "p", 0, 0);
                if (!number) return std::unexpected(number.error());
                return std::pair{*number, false};
            },
            tasks);
        auto start = Clock::now();
        while (!call.advance()) {
        }
        foreground.push_back(Clock::now() - start);
    }

    tasks.close();

    std::vector<Clock::duration> wake;
    tasks = conversation();
    for (int i = 0; i < runs / 10; ++i) {
        {
            std::lock_guard guard(turns.lock);
            turns.hold = true;
            turns.released = false;
        }
        auto number = tasks.spawn(std::nullopt, spec, "p", 0, 0).value();
        korvel::tasks::tools::wait::WaitCall call(
            {}, nlohmann::json{{"taskIds", {std::to_string(number)}}}, tasks);
        (void)call.advance();  // resolves the task
        Clock::time_point released;
        std::thread releaser([&] {
            std::this_thread::sleep_for(std::chrono::milliseconds(30));
            std::lock_guard guard(turns.lock);
            turns.released = true;
            released = Clock::now();
            turns.changed.notify_all();
        });
        while (!call.advance()) {
        }
        auto returned = Clock::now();
        releaser.join();
        wake.push_back(returned - released);
        std::lock_guard guard(turns.lock);
        turns.hold = false;
    }
    tasks.close();

    fmt::print("spawn to the first turn: {:.3f} ms median (limit 1 ms)\n",
               statistics::millis(statistics::median(to_turn)));
    fmt::print("foreground task call with an instant turn: {:.3f} ms median (limit 1 ms)\n",
               statistics::millis(statistics::median(foreground)));
    fmt::print("task_wait after the task ends: {:.3f} ms median (limit 1 ms; one step is 100 ms)\n",
               statistics::millis(statistics::median(wake)));
}
