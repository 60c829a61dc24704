#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "bin/tasks/tasks.hpp"
#include "core/time.hpp"

// The tasks of one conversation: their records, how they are named, shown and waited for.
namespace korvel::tasks::registry {

enum class Status { Running, Stopping, Completed, Failed, Stopped };
std::string_view text(Status status);

enum class StepState { Running, Succeeded, Failed, Unfinished };

// One tool call of a task's latest turn.
struct Step {
    std::string text;
    StepState state = StepState::Running;
};

// The end of a task's latest turn.
struct Finished {
    Answer<std::string> outcome;
    std::chrono::steady_clock::duration elapsed{};
    core::Time at;
    Status status = Status::Completed;
};

// The steps a record keeps of its latest turn.
inline constexpr std::size_t kept_steps = 5;

struct Record {
    std::optional<Finished> finished;
    std::string model;
    std::deque<Step> steps;
    std::optional<std::string> name;
    std::chrono::steady_clock::time_point started;
    Flag stop;
    Flag detached;  // its identity ties a running turn to this record
    Tasks tasks;    // the task's own
    std::uint64_t turns = 1;
    std::uint64_t tool_calls = 0;
    core::Time started_at;
    std::uint64_t origin = 0;
    std::unique_ptr<Conversation> conversation;  // kept between turns
};

using Records = std::map<std::uint64_t, Record>;

// What a closed conversation's finished tasks leave to the next conversation of its session:
// their records without their conversations, and the numbering.
struct Kept {
    std::uint64_t last = 0;
    Records records;
};

// A self-contained copy of one record for views.
struct Snapshot {
    std::uint64_t number = 0;
    std::optional<std::string> name;
    std::string model;
    Status status = Status::Running;
    // Absent while running; the first characters of the response or error otherwise.
    std::optional<Answer<std::string>> outcome;
    std::optional<std::string> activity;
    std::vector<Step> steps;
    std::uint64_t turns = 0;
    std::uint64_t tool_calls = 0;
    core::Time started_at;
    std::optional<core::Time> finished_at;
};

// The characters of a finished outcome that a snapshot carries.
inline constexpr std::size_t snapshot_characters = 400;

// A task number from its text: white space around it, any leading "#" and one "+" allowed.
std::optional<std::uint64_t> parse_id(std::string_view text);
// The number of an existing task, or the error quoting the text as received.
Answer<std::uint64_t> find(const Records& records, std::string_view text);
Status status(const Record& record);
// The task's JSON form, its keys in ascending order; a result or error longer than `room` bytes
// keeps its start within them, with a note of what was left out.
nlohmann::json render(std::uint64_t number, const Record& record,
                      std::size_t room = std::string::npos);
Snapshot snapshot(std::uint64_t number, const Record& record);
// "task `{}` does not exist".
std::string missing(std::string_view text);

// A task's JSON form with its snapshot.
struct View {
    nlohmann::json json;
    Snapshot snapshot;
};

// The most bytes that the results and errors of one wait report take together: tasks that
// answered at length share it, so that a report stays a tool result that a request can carry.
inline constexpr std::size_t report_budget = std::size_t{256} << 10;

// The JSON report of waited-for tasks, with their snapshots.
struct Report {
    nlohmann::json json;
    std::vector<Snapshot> snapshots;
};

// The records under their lock; `changed` is notified when a turn ends and when records are
// forgotten.
class Registry {
  public:
    std::mutex lock;
    std::condition_variable changed;
    std::uint64_t last = 0;  // guarded by `lock`
    Records records;         // guarded by `lock`

    Answer<std::uint64_t> find(std::string_view text);
    // Sets the stop flag (and stops the task's own tasks) before the view is taken.
    Answer<View> stop(std::uint64_t number);
    Answer<View> status(std::uint64_t number);
    std::vector<Snapshot> running();
    std::vector<Snapshot> snapshots(std::span<const std::uint64_t> numbers);
    Report report(std::span<const std::uint64_t> numbers);
    // Whether the deadline passed while a listed task still ran.
    bool wait(std::span<const std::uint64_t> numbers,
              std::chrono::steady_clock::time_point deadline);
    // Stores the end of a turn if the record is still the turn's own; wakes all waiters.
    void finish(std::uint64_t number, const Flag& detached, Answer<std::string> outcome,
                std::unique_ptr<Conversation> conversation);
};

}  // namespace korvel::tasks::registry
