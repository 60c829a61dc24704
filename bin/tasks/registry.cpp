/*
 * Keeps the records of a conversation's tasks and turns them into IDs, JSON, snapshots and wait
 * reports. The free functions read records without locking, and the Registry methods call them
 * while holding `lock`. A turn ends in `finish`, which fills `finished` and notifies `changed`, on
 * which `wait` sleeps. Whether `finished` is set decides everywhere if a task counts as running;
 * the stop flag only changes how it is described.
 */
#include "bin/tasks/registry.hpp"

#include <algorithm>
#include <charconv>
#include <numeric>
#include <set>

#include <fmt/format.h>

#include "core/text.hpp"

namespace korvel::tasks::registry {

namespace {

// The first `n` characters of UTF-8 text.
std::string first_characters(const std::string& text, std::size_t n) {
    // Bytes of the form 10xxxxxx continue a character and are not counted, so the cut falls on the
    // first byte of character n + 1. For "éa" (3 bytes) and n = 1 the loop returns at i = 2, which
    // keeps both bytes of "é".
    std::size_t count = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if ((static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) continue;
        if (count++ == n) return text.substr(0, i);
    }
    return text;
}

bool running(const Record& record) {
    return !record.finished.has_value();
}

// The result or error of a finished task.
const std::string* outcome_text(const Record& record) {
    // The pointer refers into the record, so it holds only while the record stays finished and in
    // place; callers use it under the registry's lock.
    if (!record.finished) return nullptr;
    const auto& outcome = record.finished->outcome;
    return outcome ? &*outcome : &outcome.error();
}

// The bytes of a cut text that its note may take.
constexpr std::size_t note_room = 200;

// The text, or its start within `room` bytes (at a character boundary) and a note.
std::string within(const std::string& text, std::size_t room) {
    if (text.size() <= room) return text;
    // Part of the room is set aside for the note. A text of 1000 bytes in a room of 500 keeps at
    // most 300 bytes and reports the other 700; a room of 200 or less leaves the note alone.
    std::size_t kept = room > note_room ? room - note_room : 0;
    // `kept` indexes the first byte to drop. While that byte continues a character, the cut moves
    // back, so the character is dropped whole.
    while (kept > 0 && (static_cast<unsigned char>(text[kept]) & 0xC0) == 0x80)
        --kept;
    return fmt::format(
        "{}\n\n[{} more bytes were left out, so that the report of every task fits; "
        "`task_status` with this task's ID reports it alone]",
        std::string_view(text).substr(0, kept), text.size() - kept);
}

// The room of each size within `budget`: a size within its even share of what is left keeps
// all of it, and what it leaves over goes to the larger ones.
std::vector<std::size_t> shares(const std::vector<std::size_t>& sizes, std::size_t budget) {
    // Indexes are sorted instead of the sizes, so that each result can be written back to the
    // place of its input.
    std::vector<std::size_t> order(sizes.size());
    std::iota(order.begin(), order.end(), std::size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](std::size_t a, std::size_t b) { return sizes[a] < sizes[b]; });
    std::vector<std::size_t> room(sizes.size());
    std::size_t left = budget;
    for (std::size_t k = 0; k < order.size(); ++k) {
        // Going from small to large lets unused room pass on. Sizes {10, 100, 50} with a budget of
        // 90: 10 takes 10 of its share of 30, then 50 gets 80 / 2 = 40 and 100 gets the last 40,
        // so the result is {10, 40, 40}. The divisor is at least 1, and the sum never exceeds the
        // budget.
        std::size_t share = left / (order.size() - k);
        room[order[k]] = std::min(sizes[order[k]], share);
        left -= room[order[k]];
    }
    return room;
}

}  // namespace

std::string_view text(Status status) {
    switch (status) {
        case Status::Running:
            return "running";
        case Status::Stopping:
            return "stopping";
        case Status::Completed:
            return "completed";
        case Status::Failed:
            return "failed";
        case Status::Stopped:
            return "stopped";
    }
    // The switch covers each enumerator, so only a value outside the enumeration gets here.
    return "running";
}

std::string missing(std::string_view text) {
    return fmt::format("task `{}` does not exist", text);
}

std::optional<std::uint64_t> parse_id(std::string_view text) {
    auto rest = core::text::trim(text);
    // The order is fixed: "##+7" gives 7, while "+#7" is refused because a "#" is no longer
    // accepted after the plus.
    while (rest.starts_with('#'))
        rest.remove_prefix(1);
    if (rest.starts_with('+')) rest.remove_prefix(1);
    // The test for empty text has to come first, since front() on an empty view is undefined.
    if (rest.empty() || rest.front() < '0' || rest.front() > '9') return std::nullopt;
    std::uint64_t number = 0;
    auto [end, error] = std::from_chars(rest.data(), rest.data() + rest.size(), number);
    // Trailing characters ("7x") and numbers beyond 64 bits are refused, not cut.
    if (error != std::errc{} || end != rest.data() + rest.size()) return std::nullopt;
    return number;
}

Answer<std::uint64_t> find(const Records& records, std::string_view text) {
    auto number = parse_id(text);
    // Text that is no number and a number without a record give the same error.
    if (!number || !records.contains(*number)) return std::unexpected(missing(text));
    return *number;
}

Status status(const Record& record) {
    // The status was settled when the turn ended, so a stop flag set later does not change it.
    if (record.finished) return record.finished->status;
    return record.stop->load() ? Status::Stopping : Status::Running;
}

nlohmann::json render(std::uint64_t number, const Record& record, std::size_t room) {
    nlohmann::json json = nlohmann::json::object();
    // A finished turn reports the duration stored at its end; a running one is measured now, on
    // the steady clock, which changes of the system time do not affect.
    auto elapsed = record.finished ? record.finished->elapsed
                                   : std::chrono::steady_clock::now() - record.started;
    if (running(record) && !record.steps.empty()) json["activity"] = record.steps.back().text;
    json["elapsedMs"] = std::chrono::duration_cast<std::chrono::milliseconds>(elapsed).count();
    if (record.finished) {
        const auto& outcome = record.finished->outcome;
        if (outcome)
            json["result"] = within(*outcome, room);
        else
            json["error"] = within(outcome.error(), room);
    }
    json["model"] = record.model;
    if (record.name) json["name"] = *record.name;
    json["status"] = text(status(record));
    json["taskId"] = std::to_string(number);
    json["toolCalls"] = record.tool_calls;
    json["turns"] = record.turns;
    return json;
}

Snapshot snapshot(std::uint64_t number, const Record& record) {
    Snapshot copy{.number = number,
                  .name = record.name,
                  .model = record.model,
                  .status = status(record),
                  .outcome = std::nullopt,
                  .activity = std::nullopt,
                  .steps = {record.steps.begin(), record.steps.end()},
                  .turns = record.turns,
                  .tool_calls = record.tool_calls,
                  .started_at = record.started_at,
                  .finished_at = std::nullopt};
    if (record.finished) {
        const auto& outcome = record.finished->outcome;
        // The copy is cut to 400 characters, so that views do not carry long answers; the whole
        // text stays in the record.
        copy.outcome =
            outcome ? Answer<std::string>(first_characters(*outcome, snapshot_characters))
                    : std::unexpected(first_characters(outcome.error(), snapshot_characters));
        copy.finished_at = record.finished->at;
    } else if (!record.steps.empty()) {
        copy.activity = record.steps.back().text;
    }
    return copy;
}

Answer<std::uint64_t> Registry::find(std::string_view text) {
    std::lock_guard guard(lock);
    // The qualified name is needed: inside the class, plain `find` would mean this method.
    return registry::find(records, text);
}

Answer<View> Registry::stop(std::uint64_t number) {
    std::lock_guard guard(lock);
    auto found = records.find(number);
    if (found == records.end()) return std::unexpected(missing(std::to_string(number)));
    // This only asks the turn to stop and does not wait for it. A running task is therefore shown
    // as stopping until its turn reaches `finish`.
    found->second.stop->store(true);
    found->second.tasks.interrupt();
    return View{render(number, found->second), snapshot(number, found->second)};
}

Answer<View> Registry::status(std::uint64_t number) {
    std::lock_guard guard(lock);
    auto found = records.find(number);
    if (found == records.end()) return std::unexpected(missing(std::to_string(number)));
    return View{render(number, found->second), snapshot(number, found->second)};
}

std::vector<Snapshot> Registry::running() {
    std::lock_guard guard(lock);
    std::vector<Snapshot> copies;
    for (const auto& [number, record] : records)
        if (registry::running(record)) copies.push_back(snapshot(number, record));
    return copies;
}

std::vector<Snapshot> Registry::snapshots(std::span<const std::uint64_t> numbers) {
    std::lock_guard guard(lock);
    std::vector<Snapshot> copies;
    // The result follows the order given; unknown numbers are skipped without an error.
    for (auto number : numbers)
        if (auto found = records.find(number); found != records.end())
            copies.push_back(snapshot(number, found->second));
    return copies;
}

Report Registry::report(std::span<const std::uint64_t> numbers) {
    std::lock_guard guard(lock);
    Report report{nlohmann::json::object(), {}};
    auto tasks = nlohmann::json::array();
    bool timed_out = false;
    // The results and errors share the budget, each task's once.
    std::vector<std::size_t> sizes;
    std::set<std::uint64_t> given;
    // The first pass only collects sizes, one per distinct known number in order of first mention.
    // A running task counts as 0 and leaves its share to the others.
    for (auto number : numbers) {
        auto found = records.find(number);
        if (found == records.end() || !given.insert(number).second) continue;
        const std::string* text = outcome_text(found->second);
        sizes.push_back(text != nullptr ? text->size() : 0);
    }
    auto room = shares(sizes, report_budget);
    given.clear();
    // The second pass must skip and visit exactly like the first, because `given.size() - 1` is
    // the index into `room`. For {4, 9, 4, 7} with 9 unknown, 4 uses room[0], the second 4 becomes
    // a reference and 7 uses room[1]. The lock is held across both passes, so the records cannot
    // change between them.
    for (auto number : numbers) {
        auto found = records.find(number);
        if (found == records.end()) continue;
        // A task named again refers to the report given once: a result can be large.
        if (!given.insert(number).second) {
            tasks.push_back({{"repeated", true}, {"taskId", std::to_string(number)}});
            continue;
        }
        tasks.push_back(render(number, found->second, room[given.size() - 1]));
        report.snapshots.push_back(snapshot(number, found->second));
        timed_out = timed_out || registry::running(found->second);
    }
    report.json["tasks"] = std::move(tasks);
    report.json["timedOut"] = timed_out;
    return report;
}

bool Registry::wait(std::span<const std::uint64_t> numbers,
                    std::chrono::steady_clock::time_point deadline) {
    std::unique_lock guard(lock);
    auto any_running = [&] {
        for (auto number : numbers)
            if (auto found = records.find(number);
                found != records.end() && registry::running(found->second))
                return true;
        return false;
    };
    // The tasks are checked before the clock, so work that ended just at the deadline does not
    // count as timed out. An unknown or forgotten number counts as not running, and an empty list
    // returns false at once. The loop also absorbs wakes meant for other waiters.
    while (any_running()) {
        if (std::chrono::steady_clock::now() >= deadline) return true;
        changed.wait_until(guard, deadline);
    }
    return false;
}

void Registry::finish(std::uint64_t number, const Flag& detached, Answer<std::string> outcome,
                      std::unique_ptr<Conversation> conversation) {
    {
        std::unique_lock guard(lock);
        auto found = records.find(number);
        // The flags are compared by address, not by value. A record that was dropped, or replaced
        // under the same number, has another flag, and a late turn then stores nothing.
        if (found != records.end() && found->second.detached == detached) {
            auto& record = found->second;
            // Only the last step can still be running, since starting a tool closes the one before
            // it.
            if (!record.steps.empty() && record.steps.back().state == StepState::Running)
                record.steps.back().state = StepState::Unfinished;
            // A requested stop outranks the outcome: a turn that still answered counts as stopped.
            // This has to be worked out before `outcome` is moved away below.
            auto ended = record.stop->load() ? Status::Stopped
                         : outcome           ? Status::Completed
                                             : Status::Failed;
            record.finished =
                Finished{std::move(outcome), std::chrono::steady_clock::now() - record.started,
                         std::chrono::system_clock::now(), ended};
            // After the swap the local pointer holds whatever the record had before. If the record
            // was not this turn's, it still holds the turn's own conversation; either way it is
            // destroyed without the lock.
            std::swap(record.conversation, conversation);
        }
        guard.unlock();  // the dropped conversation may join threads of its own
        conversation.reset();
    }
    // Waiters are woken even when nothing was stored, and each checks its own condition again.
    changed.notify_all();
}

}  // namespace korvel::tasks::registry
