#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include <nlohmann/json.hpp>

#include "core/json/read.hpp"
#include "core/result.hpp"
#include "core/session.hpp"
#include "core/tool.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/common/tool.hpp"
#include "extensions/common/view.hpp"
#include "extensions/termemu/emulator.hpp"
#include "extensions/termemu/registry.hpp"
#include "extensions/termemu/termemu.hpp"

// The frame that every termemu_* call runs in: the work runs on a "termemu-call" thread of its
// own while the agent loop's advances wait for it at most 100 ms at a time; and what the tools
// share: wait conditions, the numbered screen text and their common parameters.
namespace termemu::tools {

namespace view = extension_common::view;

// What a call's work hands back.
struct Done {
    core::session::ToolOutcome outcome;
    std::vector<std::string> summary;            // shown after the header once the call has ended
    std::optional<std::vector<view::Row>> rows;  // replace the detail rows when present
    bool failed = false;                         // shown failed although the outcome is an output
};

using Work = std::move_only_function<Done(const std::atomic<bool>& interrupt)>;

std::unique_ptr<core::extension::tool::ToolTask> call(extension_common::tool::Title title,
                                                      std::vector<view::Row> rows, Work work);

// A terminal as a call names it: an id text, or a number.
struct TerminalId {
    std::variant<std::string, std::uint64_t> value;

    TerminalId() = default;
    TerminalId(std::string text) : value(std::move(text)) {}
    TerminalId(std::uint64_t number) : value(number) {}
    std::string text() const;
};

// The id text of an optional `terminal` parameter, as the registry takes it.
std::optional<std::string> id_text(const std::optional<TerminalId>& id);

enum class Observe { Snapshot, None };

// An unsigned 16-bit count, read leniently.
using Count = std::uint16_t;

inline constexpr auto terminal_kind = extension_common::parameters::alternatives<TerminalId>(
    "TerminalId", core::json::text, core::json::u64);
inline constexpr auto observe_kind = core::json::names<Observe>("enum Observe", "snapshot", "none");
inline constexpr auto count_kind = extension_common::parameters::lenient(core::json::u16);
inline constexpr auto millis_kind = extension_common::parameters::lenient(core::json::u64);

nlohmann::json terminal_schema();
nlohmann::json timeout_schema(std::string_view description);
nlohmann::json observe_schema();

inline constexpr std::uint64_t timeout_limit = 120000;

// 1 to 120000 milliseconds as a duration.
core::Result<std::chrono::milliseconds> timeout(std::uint64_t milliseconds);

// Until the output has been quiet for `settle_quiet` after `since`, for at most `settle_limit`.
core::Result<void> settle(emulator::Emulator& emulator, const Termemu& durations,
                          emulator::Clock::time_point since, const std::atomic<bool>& interrupt);

// What a wait asks of a screen; the parts given must hold at once.
struct Condition {
    std::optional<std::string> text;  // shown
    std::optional<std::string> gone;  // not shown
    bool exit = false;                // the program has exited

    bool holds(const emulator::State& state) const;
    std::string describe() const;
    core::Result<void> wait(emulator::Emulator& emulator, std::chrono::milliseconds timeout,
                            const std::atomic<bool>& interrupt) const;
};

// The terminal's id and state report with `extra` over it, then the screen text when asked.
std::vector<core::session::Content> observe(registry::Id id, emulator::Emulator& emulator,
                                            bool screen, const nlohmann::json& extra);

// The numbered lines of the screen, with up to `scrollback` rows from above it first.
std::vector<std::string> screen_lines(const emulator::State& state, std::uint64_t scrollback);

// One line of at most 80 characters, for titles.
std::string title_part(std::string_view text);

}  // namespace termemu::tools
