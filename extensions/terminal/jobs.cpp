/*
 * Runs commands in the background and keeps a numbered record of each. `start` spawns a process
 * and gives it to a detached thread, which steps it until it ends and reports through `finish`;
 * the other calls work on the record under the registry's mutex. A stop request goes the other
 * way, through an atomic flag that the thread reads between steps. Waiters sleep on a condition
 * variable that `finish` signals. A global list of weak pointers lets `shutdown` reach the
 * registries that are still alive.
 */
#include "extensions/terminal/jobs.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <thread>

#include <fmt/format.h>

#include "core/text.hpp"
#include "platform/thread.hpp"

namespace terminal::jobs {

namespace {

using std::chrono::milliseconds;
using Clock = std::chrono::steady_clock;

// The longest sleep of one `step` call, after which its caller gets control back.
constexpr milliseconds step_limit{50};
constexpr milliseconds stop_limit{5000};
// Input a job has not read yet, past which more is refused.
constexpr std::size_t pending_input_limit = 8 << 20;

// Weak pointers, so that being listed does not keep a registry alive.
struct Registries {
    std::mutex mutex;
    std::vector<std::weak_ptr<Jobs>> all;
};

// Never destroyed: job threads may still look at it while the program ends.
Registries& registries() {
    static auto* registries = new Registries;
    return *registries;
}

// The result outranks the stop flag, so a stop that arrives after the end changes nothing.
// `interrupted` is tested before the exit status, so a stopped job is not reported as failed. A
// result that is a string is an error text.
std::string status_of(const Record& record) {
    if (!record.result) return record.stop->load() ? "stopping" : "running";
    if (const auto* exit = std::get_if<process::Exit>(&*record.result)) {
        if (exit->interrupted) return "stopped";
        if (exit->status != 0 || exit->timed_out) return "failed";
        return "completed";
    }
    return "failed";
}

std::uint64_t millis(Clock::duration duration) {
    auto count = std::chrono::duration_cast<milliseconds>(duration).count();
    return count < 0 ? 0 : static_cast<std::uint64_t>(count);
}

}  // namespace

// Reads `state` without locking, so the caller holds the registry's mutex. " +7 " and "007" both
// name job 7, while "++7" and "+ 7" name none.
core::Result<std::uint64_t> find(const State& state, std::string_view id) {
    auto missing = [&] { return core::fail(fmt::format("job `{}` does not exist", id)); };
    auto text = core::text::trim(id);
    if (!text.empty() && text.front() == '+') text.remove_prefix(1);
    if (text.empty()) return missing();
    for (char c : text)
        if (c < '0' || c > '9') return missing();
    std::uint64_t value = 0;
    // Digits that do not fit in 64 bits fail here and are reported like an unknown job.
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return missing();
    if (!state.jobs.contains(value)) return missing();
    return value;
}

nlohmann::json render(std::uint64_t id, const Record& record) {
    nlohmann::json object = nlohmann::json::object();
    object["jobId"] = std::to_string(id);
    object["command"] = record.command;
    object["status"] = status_of(record);
    // The time is frozen once the job has a result; until then it grows with each call.
    object["elapsedMs"] = millis(record.result ? record.elapsed : Clock::now() - record.started);
    record.output.render(object);
    if (record.result) {
        if (const auto* exit = std::get_if<process::Exit>(&*record.result)) {
            exit->render(object);
        } else {
            object["error"] = std::get<std::string>(*record.result);
        }
    }
    return object;
}

std::shared_ptr<Jobs> Jobs::make() {
    // The constructor is private, which rules out `make_shared`; `start` needs the shared
    // ownership for `shared_from_this`.
    std::shared_ptr<Jobs> jobs(new Jobs);
    auto& list = registries();
    std::lock_guard lock(list.mutex);
    // Dropping dead entries on each call keeps the list from growing with every registry ever
    // made.
    std::erase_if(list.all, [](const std::weak_ptr<Jobs>& jobs) { return jobs.expired(); });
    list.all.push_back(jobs);
    return jobs;
}

core::Result<std::uint64_t> Jobs::start(const std::filesystem::path& bash, process::Request request,
                                        std::optional<milliseconds> timeout, milliseconds drain) {
    // Copied first, since the request is moved into the process below.
    std::string command = request.command;
    request.background = true;
    auto spawned = process::Process::spawn(bash, std::move(request));
    if (!spawned) return std::unexpected(std::move(spawned).error());
    // Shared by the record and the job's thread, which reads it without taking the mutex.
    auto stop = std::make_shared<std::atomic<bool>>(false);

    std::uint64_t id = 0;
    {
        // The record goes in before the thread starts, so that even a job that ends at once finds
        // it in `finish`. Its input is also taken here, before the process moves into the lambda.
        // The first id is 1.
        std::lock_guard lock(mutex_);
        id = ++state_.last;
        Record record{
            spawned->take_stdin(), std::move(command), std::nullopt, {}, Clock::now(), stop,
            spawned->output()};
        state_.jobs.emplace(id, std::move(record));
    }
    // The thread's own share keeps the registry alive until the job has reported, even if its
    // owner lets go earlier.
    auto self = shared_from_this();
    try {
        platform::thread::start([self, id, stop, timeout, drain,
                                 process = std::move(*spawned)]() mutable {
            platform::thread::set_name("terminal-job");
            std::variant<process::Exit, std::string> outcome = std::string();
            // An exception leaving the thread would end the program; as an error text it still
            // reaches `finish`, without which waiters would see the job as running.
            try {
                auto deadline = timeout ? process::deadline_after(*timeout)
                                        : std::optional<process::Deadline>();
                core::Result<process::Ended> ended = process::Ended::Exited;
                for (;;) {
                    // An error or a filled value leaves the loop; an empty one means that the
                    // process still runs. The flag is read anew each turn, so a stop takes effect
                    // at the next step.
                    auto step = process.step(deadline, stop->load());
                    if (!step) {
                        ended = std::unexpected(std::move(step).error());
                        break;
                    }
                    if (*step) {
                        ended = **step;
                        break;
                    }
                }
                auto exit = std::move(process).finish(std::move(ended), drain);
                if (exit) {
                    outcome = *exit;
                } else {
                    outcome = exit.error().render();
                }
            } catch (const std::exception& error) {
                outcome = fmt::format("the job failed: {}", error.what());
            }
            self->finish(id, std::move(outcome));
        }).detach();
    } catch (const std::system_error& error) {
        // The process is dropped with the lambda, which kills its group. The id stays spent: a
        // job started meanwhile may hold the next one.
        std::lock_guard lock(mutex_);
        state_.jobs.erase(id);
        return core::fail(fmt::format("failed to start a thread: {}", error.what()));
    }
    return id;
}

core::Result<nlohmann::json> Jobs::status(std::string_view id) {
    std::lock_guard lock(mutex_);
    auto found = TRY(find(state_, id));
    return render(found, state_.jobs.at(found));
}

core::Result<nlohmann::json> Jobs::stop(std::string_view id) {
    std::uint64_t found = 0;
    {
        std::lock_guard lock(mutex_);
        found = TRY(find(state_, id));
    }
    // Called without the lock, because `stop_all` takes the same mutex, which is not recursive.
    stop_all({found});
    std::lock_guard lock(mutex_);
    // A job that outlasts the wait is shown as "stopping".
    return render(found, state_.jobs.at(found));
}

// Ids that are not in the registry are passed over.
void Jobs::stop_all(const std::vector<std::uint64_t>& ids) {
    {
        std::lock_guard lock(mutex_);
        for (auto id : ids)
            if (auto it = state_.jobs.find(id); it != state_.jobs.end())
                it->second.stop->store(true);
    }
    // All flags are set before this wait, so the jobs share one limit instead of having 5 s each.
    // The lock it returns is released at once.
    wait_for(ids, Clock::now() + stop_limit);
}

// Text that would take the unread input past the limit is refused whole: with 8,000,000 bytes
// waiting, 500,000 more exceed the 8,388,608 allowed.
core::Result<void> Jobs::input(std::string_view id, std::string text, bool close) {
    std::lock_guard lock(mutex_);
    auto found = TRY(find(state_, id));
    auto& record = state_.jobs.at(found);
    if (record.result) return core::fail(fmt::format("job {} has finished", found));
    auto closed = [&] {
        return core::fail(fmt::format("the standard input of job {} is closed", found));
    };
    if (!record.stdin_) return closed();
    // A job that reads nothing must not make its input pile up without end.
    if (auto pending = record.stdin_->pending(); pending + text.size() > pending_input_limit)
        return core::fail(fmt::format(
            "job {} has not read the {} bytes of input sent before; send more once it has read "
            "them (at most {} MiB wait at a time)",
            found, pending, pending_input_limit >> 20));
    bool written = record.stdin_->write(std::move(text));
    // Reset only after the write, so the last text is handed over before the input closes. Later
    // calls then get the "closed" error, also after a failed write.
    if (close || !written) record.stdin_.reset();
    if (!written) return closed();
    return {};
}

core::Result<Wait> Jobs::wait(const std::optional<std::vector<std::string>>& ids,
                              milliseconds timeout, std::shared_ptr<fs::regex::Regex> pattern) {
    std::lock_guard lock(mutex_);
    Wait wait;
    // An unknown id fails the whole call before any watch is attached, and an id given twice is
    // listed twice. Without ids, the wait covers the jobs present now, not those started later.
    if (ids) {
        for (const auto& id : *ids)
            wait.ids.push_back(TRY(find(state_, id)));
    } else {
        for (const auto& [id, record] : state_.jobs)
            wait.ids.push_back(id);
    }
    if (pattern) {
        for (auto id : wait.ids) {
            auto watch = output::Watch::make(pattern);
            state_.jobs.at(id).output.watch(watch);
            wait.watches.emplace_back(id, std::move(watch));
        }
    }
    // Fixed once here, so that repeated `step` calls count against the same limit.
    wait.deadline = process::deadline_after(timeout);
    return wait;
}

// Returns nothing while the wait goes on, and the caller calls again. A match, or the end of all
// jobs, leaves both flags false.
std::optional<nlohmann::json> Jobs::step(const Wait& wait, bool final) {
    auto now = Clock::now();
    auto until = final ? now : now + step_limit;
    // Shortens the last sleep: with 20 ms left it waits 20 ms, not 50.
    if (!final && wait.deadline && *wait.deadline < until) until = *wait.deadline;
    // The lock is held until the return, so the checks and the rendered jobs show one state.
    auto lock = wait_for(wait.ids, until);
    nlohmann::json result = nlohmann::json::object();
    result["timedOut"] = false;
    result["interrupted"] = false;
    bool over = false;
    // A match does not signal the condition variable, so it is noticed when the sleep ends. The
    // first watch in id order of the wait wins.
    for (const auto& [id, watch] : wait.watches) {
        if (auto line = watch->matched()) {
            result["matched"] = {{"jobId", std::to_string(id)}, {"line", *line}};
            over = true;
            break;
        }
    }
    if (!over && !all_done(wait.ids)) {
        // A final call that finds jobs unfinished reports an interruption, even if the deadline
        // has passed too.
        if (!final) {
            if (!wait.deadline || Clock::now() < *wait.deadline) return std::nullopt;
            result["timedOut"] = true;
        } else {
            result["interrupted"] = true;
        }
    }
    auto jobs = nlohmann::json::array();
    for (auto id : wait.ids)
        jobs.push_back(render(id, state_.jobs.at(id)));
    result["jobs"] = std::move(jobs);
    return result;
}

// An id that is not in the registry counts in the total but not as done.
std::pair<std::size_t, std::size_t> Jobs::progress(const std::vector<std::uint64_t>& ids) {
    std::lock_guard lock(mutex_);
    std::size_t done = 0;
    for (auto id : ids)
        if (auto it = state_.jobs.find(id); it != state_.jobs.end() && it->second.result) ++done;
    return {done, ids.size()};
}

void Jobs::finish(std::uint64_t id, std::variant<process::Exit, std::string> outcome) {
    {
        std::lock_guard lock(mutex_);
        if (auto it = state_.jobs.find(id); it != state_.jobs.end()) {
            // Time, result and input change under one lock, so no reader sees a finished job
            // without its final time.
            it->second.elapsed = Clock::now() - it->second.started;
            it->second.result = std::move(outcome);
            it->second.stdin_.reset();
        }
    }
    // The result was set under the mutex that waiters hold while they test it, so none can miss
    // this signal.
    changed_.notify_all();
}

void Jobs::adopt(Jobs& earlier) {
    // Locking the same mutex twice below would be undefined.
    if (&earlier == this) return;
    // Takes both mutexes without risk of deadlock, whatever order another thread uses.
    std::scoped_lock lock(mutex_, earlier.mutex_);
    // With 7 as the earlier last id, the next job here gets 8, even if job 7 is still running and
    // stays behind.
    state_.last = std::max(state_.last, earlier.state_.last);
    // A job still running finishes in its own registry, which its thread holds.
    auto& jobs = earlier.state_.jobs;
    for (auto it = jobs.begin(); it != jobs.end();) {
        // Found before the extraction, after which `it` belongs to the other map.
        auto next = std::next(it);
        if (it->second.result) state_.jobs.insert(jobs.extract(it));
        it = next;
    }
}

std::vector<std::uint64_t> Jobs::ids() {
    std::lock_guard lock(mutex_);
    std::vector<std::uint64_t> ids;
    for (const auto& [id, record] : state_.jobs)
        ids.push_back(id);
    return ids;
}

// The caller holds the mutex. An empty list and unknown ids count as done, so waiting on them ends
// at once.
bool Jobs::all_done(const std::vector<std::uint64_t>& ids) const {
    for (auto id : ids)
        if (auto it = state_.jobs.find(id); it != state_.jobs.end() && !it->second.result)
            return false;
    return true;
}

// Tests the jobs before sleeping and returns with the mutex held, whether they are done or the
// deadline has passed. Without a deadline it waits until all are done.
std::unique_lock<std::mutex> Jobs::wait_for(const std::vector<std::uint64_t>& ids,
                                            std::optional<process::Deadline> deadline) {
    std::unique_lock lock(mutex_);
    auto done = [&] { return all_done(ids); };
    if (deadline) {
        changed_.wait_until(lock, *deadline, done);
    } else {
        changed_.wait(lock, done);
    }
    return lock;
}

void shutdown() {
    // These shares keep the registries alive after the list's lock is released, so the long wait
    // does not block `Jobs::make`.
    std::vector<std::shared_ptr<Jobs>> alive;
    {
        auto& list = registries();
        std::lock_guard lock(list.mutex);
        for (const auto& weak : list.all)
            if (auto jobs = weak.lock()) alive.push_back(std::move(jobs));
    }
    // One thread for each registry lets their waits overlap: three registries take about 5 s, not
    // 15.
    std::vector<std::thread> stopping;
    for (auto& jobs : alive) {
        auto stop = [jobs] {
            // The same function may run on a thread, where an escaping exception would end the
            // program.
            try {
                jobs->stop_all(jobs->ids());
            } catch (const std::exception&) {
            }
        };
        try {
            stopping.push_back(platform::thread::start(stop));
        } catch (const std::system_error&) {
            stop();  // without a thread of its own, this registry is stopped here
        }
    }
    // Each thread must be joined before the vector goes, as destroying a joinable `std::thread`
    // ends the program.
    for (auto& thread : stopping)
        thread.join();
}

}  // namespace terminal::jobs
