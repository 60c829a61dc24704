/*
 * Hands out numbered terminals and ends them all at shutdown. Each registry guards its map,
 * current id and counter with one mutex, and text ids are resolved by a shared lookup that runs
 * while that mutex is held. A separate process-wide list holds weak pointers to the enlisted
 * registries, so being listed keeps none of them alive. Shutdown walks that list, empties each
 * registry and then terminates what it took out with no lock held.
 */
#include "extensions/termemu/registry.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <thread>

namespace termemu::registry {
namespace {

std::string_view trim(std::string_view text) {
    constexpr std::string_view space = " \t\n\r\f\v";
    auto first = text.find_first_not_of(space);
    if (first == std::string_view::npos) return {};
    return text.substr(first, text.find_last_not_of(space) - first + 1);
}

struct Enlisted {
    std::mutex mutex;
    std::vector<std::weak_ptr<Registry>> registries;
};

// Never destroyed: shutdown threads and late tool copies may outlive main.
Enlisted& enlisted() {
    static auto* list = new Enlisted();
    return *list;
}

}  // namespace

Entry Registry::add(std::shared_ptr<emulator::Emulator> emulator) {
    // The counter is raised before use, so the first id is 1.
    std::lock_guard guard(mutex_);
    auto id = ++last_id_;
    terminals_[id] = emulator;
    current_ = id;
    return {id, std::move(emulator)};
}

std::pair<std::vector<Entry>, std::optional<Id>> Registry::all() {
    std::lock_guard guard(mutex_);
    return {std::vector<Entry>(terminals_.begin(), terminals_.end()), current_};
}

core::Result<Entry> Registry::get(std::optional<std::string_view> text) {
    std::lock_guard guard(mutex_);
    Id id;
    if (text) {
        id = TRY(find(terminals_, *text));
    } else {
        if (!current_) return core::fail("no terminal is open; open one with termemu_open");
        id = *current_;
    }
    // Reached only once the lookup has succeeded, so a bad id leaves the current terminal
    // unchanged.
    current_ = id;
    return Entry{id, terminals_.at(id)};
}

core::Result<Entry> Registry::remove(std::optional<std::string_view> text) {
    std::lock_guard guard(mutex_);
    Id id;
    if (text) {
        id = TRY(find(terminals_, *text));
    } else {
        if (!current_) return core::fail("no terminal is open");
        id = *current_;
    }
    auto node = terminals_.extract(id);
    // With 1, 2 and 3 open and 3 current, removing 3 makes 2 current, while removing 1 leaves 3
    // current.
    if (current_ == id)
        current_ = terminals_.empty() ? std::nullopt : std::optional(terminals_.rbegin()->first);
    return Entry{id, std::move(node.mapped())};
}

Terminals Registry::take_all() {
    std::lock_guard guard(mutex_);
    return std::exchange(terminals_, {});
}

void Registry::adopt(Registry& earlier) {
    // Locking the same mutex twice below would be undefined behaviour.
    if (&earlier == this) return;
    std::scoped_lock guard(mutex_, earlier.mutex_);
    // If the earlier registry had reached 5 and this one 0, the next terminal here gets 6, clear
    // of the ids taken over.
    last_id_ = std::max(last_id_, earlier.last_id_);
    if (!current_) current_ = earlier.current_;
    terminals_.merge(earlier.terminals_);
    earlier.terminals_.clear();
    earlier.current_.reset();
}

core::Result<Id> find(const Terminals& terminals, std::string_view text) {
    auto missing = [&] { return core::fail(fmt::format("terminal `{}` does not exist", text)); };
    auto digits = trim(text);
    if (digits.starts_with('+')) digits.remove_prefix(1);
    // Rejects what a stripped "+" may leave, such as "++7" or "+ 7".
    if (digits.empty() || digits.front() < '0' || digits.front() > '9') return missing();
    Id id = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), id);
    // " +7 " gives 7 if that terminal is open; "7x" stops before the end and a number too large
    // for an id sets the error, so both count as missing.
    if (error != std::errc{} || end != digits.data() + digits.size() || !terminals.contains(id))
        return missing();
    return id;
}

void enlist(const std::shared_ptr<Registry>& registry) {
    auto& list = enlisted();
    std::lock_guard guard(list.mutex);
    // Dropping expired entries here keeps the list from growing as registries come and go.
    std::erase_if(list.registries, [](const auto& weak) { return weak.expired(); });
    list.registries.push_back(registry);
}

void shutdown() {
    std::vector<std::shared_ptr<Registry>> registries;
    {
        auto& list = enlisted();
        std::lock_guard guard(list.mutex);
        for (const auto& weak : list.registries)
            if (auto registry = weak.lock()) registries.push_back(std::move(registry));
    }
    std::vector<std::shared_ptr<emulator::Emulator>> emulators;
    for (const auto& registry : registries)
        for (auto& [id, emulator] : registry->take_all())
            emulators.push_back(std::move(emulator));
    std::vector<std::thread> threads;
    for (const auto& emulator : emulators) {
        try {
            // The lambda holds its own shared pointer, and one thread per terminal lets the grace
            // periods overlap instead of adding up.
            threads.emplace_back([emulator] { emulator->terminate(std::chrono::seconds(2)); });
        } catch (const std::system_error&) {
            emulator->terminate(std::chrono::seconds(2));  // no thread: end it here instead
        }
    }
    for (auto& thread : threads)
        thread.join();
}

}  // namespace termemu::registry
