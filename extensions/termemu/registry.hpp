#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/result.hpp"
#include "extensions/termemu/emulator.hpp"

// The open emulated terminals of one termemu extension, numbered from 1, with the current one
// that tools use when none is named.
namespace termemu::registry {

using Id = std::uint64_t;
using Terminals = std::map<Id, std::shared_ptr<emulator::Emulator>>;
using Entry = std::pair<Id, std::shared_ptr<emulator::Emulator>>;

class Registry {
  public:
    Entry add(std::shared_ptr<emulator::Emulator> emulator);
    // Every terminal in increasing id order, and the current one.
    std::pair<std::vector<Entry>, std::optional<Id>> all();
    // The named terminal, else the current one; it becomes current.
    core::Result<Entry> get(std::optional<std::string_view> id);
    // When the current one goes, the largest id left becomes current.
    core::Result<Entry> remove(std::optional<std::string_view> id);
    std::unique_lock<std::mutex> lock() { return std::unique_lock(mutex_); }
    // Takes every terminal out, leaving the current id and the last id as they are.
    Terminals take_all();
    // Takes over the terminals of a registry whose owner has ended, its current one and its
    // numbering, so that their ids keep naming them; before any terminal opens here.
    void adopt(Registry& earlier);

  private:
    std::mutex mutex_;
    std::optional<Id> current_;
    Id last_id_ = 0;  // ids are never reused
    Terminals terminals_;
};

// An id text (white space around it, one leading "+" allowed) that names an open terminal.
core::Result<Id> find(const Terminals& terminals, std::string_view text);

// Keeps `registry` known to `shutdown` for as long as something else holds it.
void enlist(const std::shared_ptr<Registry>& registry);

// Ends every terminal of every registry still alive, all at once, each with 2 s of grace.
void shutdown();

}  // namespace termemu::registry
