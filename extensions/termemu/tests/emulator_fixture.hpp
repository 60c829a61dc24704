/*
 * Helpers for tests that run a real program in an emulator: one starts it, the others block until
 * its state meets a condition or the time runs out. Conditions are checked inside
 * `Emulator::wait`, so tests need no polling loop of their own.
 */
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>

#include "extensions/termemu/emulator.hpp"

namespace termemu::emulator::testing {

// A failed start is recorded as a test failure but does not end the test: the caller gets null and
// must check it before use.
inline std::shared_ptr<Emulator> open(const std::string& command, std::uint16_t rows = 24,
                                      std::uint16_t columns = 80,
                                      std::map<std::string, std::string> env = {}) {
    auto emulator = Emulator::spawn(
        {command, std::filesystem::temp_directory_path(), std::move(env), rows, columns});
    if (!emulator) ADD_FAILURE() << emulator.error().message();
    return emulator ? *emulator : nullptr;
}

// Whether `check` came true on the locked state within `timeout`.
template <class Check>
bool until(Emulator& emulator, Check check,
           std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
    std::atomic<bool> interrupt = false;
    // An empty optional from the callback means "not yet". Nothing sets `interrupt` here.
    auto result = emulator.wait<bool>(Clock::now() + timeout, interrupt,
                                      [&](State& state) -> std::optional<bool> {
                                          if (check(state)) return true;
                                          return std::nullopt;
                                      });
    // A timeout and an error from `wait` both come out as false.
    return result && result->has_value();
}

inline bool shows(Emulator& emulator, const std::string& text) {
    return until(emulator, [&](State& state) { return state.shows(text); });
}

// Waits for the exit status and the close together, so that a test can go on to compare the final
// screen.
inline bool exited(Emulator& emulator) {
    return until(emulator, [](State& state) { return state.exit && state.closed; });
}

}  // namespace termemu::emulator::testing
