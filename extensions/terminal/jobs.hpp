#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/result.hpp"
#include "extensions/terminal/output.hpp"
#include "extensions/terminal/process.hpp"

// The numbered background jobs of one terminal extension. Finished jobs stay listed until the
// registry goes away.
namespace terminal::jobs {

struct Record {
    std::optional<process::Stdin> stdin_;
    std::string command;
    std::optional<std::variant<process::Exit, std::string>> result;
    std::chrono::steady_clock::duration elapsed{};
    std::chrono::steady_clock::time_point started;
    std::shared_ptr<std::atomic<bool>> stop;
    output::Output output;
};

struct State {
    std::uint64_t last = 0;
    std::map<std::uint64_t, Record> jobs;
};

struct Wait {
    std::vector<std::uint64_t> ids;
    std::vector<std::pair<std::uint64_t, std::shared_ptr<output::Watch>>> watches;
    std::optional<process::Deadline> deadline;  // none: beyond the clock's range
};

// The id that a text names: trimmed, an optional "+", decimal digits of an existing job.
core::Result<std::uint64_t> find(const State& state, std::string_view id);

// The job's JSON object.
nlohmann::json render(std::uint64_t id, const Record& record);

class Jobs : public std::enable_shared_from_this<Jobs> {
  public:
    static std::shared_ptr<Jobs> make();

    core::Result<std::uint64_t> start(const std::filesystem::path& bash, process::Request request,
                                      std::optional<std::chrono::milliseconds> timeout,
                                      std::chrono::milliseconds drain);
    core::Result<nlohmann::json> status(std::string_view id);
    core::Result<nlohmann::json> stop(std::string_view id);
    // Asks the jobs to stop and waits up to 5 s for them to finish.
    void stop_all(const std::vector<std::uint64_t>& ids);
    core::Result<void> input(std::string_view id, std::string text, bool close);
    core::Result<Wait> wait(const std::optional<std::vector<std::string>>& ids,
                            std::chrono::milliseconds timeout,
                            std::shared_ptr<fs::regex::Regex> pattern);
    // At most 50 ms; the wait's result once it is over, or at once with `final`.
    std::optional<nlohmann::json> step(const Wait& wait, bool final);
    // (jobs with a result, ids)
    std::pair<std::size_t, std::size_t> progress(const std::vector<std::uint64_t>& ids);
    // Every job id in ascending order, finished ones included.
    std::vector<std::uint64_t> ids();
    void finish(std::uint64_t id, std::variant<process::Exit, std::string> outcome);
    // Takes over the finished jobs of a registry whose owner has ended, and its numbering, so
    // that their ids keep naming them and are not given again; before any job starts here.
    void adopt(Jobs& earlier);

  private:
    Jobs() = default;
    std::unique_lock<std::mutex> wait_for(const std::vector<std::uint64_t>& ids,
                                          std::optional<process::Deadline> deadline);
    bool all_done(const std::vector<std::uint64_t>& ids) const;

    std::mutex mutex_;
    std::condition_variable changed_;
    State state_;
};

// Stops the jobs of every registry, all registries at once; about 5 s at most.
void shutdown();

}  // namespace terminal::jobs
