/*
 * Shared helpers for the tests: a private folder, a scoped environment variable, file and script
 * writers, and ready-made commands for bash and python3. Folder and Variable undo their effect
 * when destroyed, so a test must keep them alive while it needs them.
 */
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <string_view>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "providers/claude/src/scratch.hpp"

namespace claude::tests {

// A fresh folder of the test's own, removed afterwards.
inline scratch::Folder folder() {
    auto made = scratch::Folder::create();
    EXPECT_TRUE(made);
    return std::move(*made);
}

// Sets a variable for the test's scope and restores it afterwards.
class Variable {
  public:
    // The old value is read in the initialiser list, before the body overwrites it.
    Variable(std::string name, std::optional<std::string> value)
        : name_(std::move(name)), old_(platform::env::get(name_)) {
        platform::env::set(name_, value);
    }
    ~Variable() { platform::env::set(name_, old_); }

  private:
    // Must stay declared before old_, whose initialiser reads it; members are initialised in
    // declaration order.
    std::string name_;
    std::optional<std::string> old_;
};

inline void write_file(const std::filesystem::path& path, std::string_view text) {
    // Binary mode keeps line endings exactly as given.
    std::ofstream out(path, std::ios::binary);
    out << text;
}

// An executable script at `path`.
inline void write_script(const std::filesystem::path& path, std::string_view text) {
    write_file(path, text);
    std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

inline platform::process::Command bash(std::string script) {
    platform::process::Command command;
    command.program = "bash";
    command.arguments = {"-c", std::move(script)};
    return command;
}

inline platform::process::Command python(std::string script) {
    platform::process::Command command;
    command.program = "python3";
    command.arguments = {"-c", std::move(script)};
    return command;
}

}  // namespace claude::tests
