#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "providers/claude/src/config.hpp"
#include "providers/claude/src/tests/support.hpp"

namespace claude::tests {

// The fake Claude Code of fake_claude.py in a folder of its own, with its script and its log.
class Fake {
  public:
    explicit Fake(const nlohmann::json& script) : folder_(folder()) {
        program_ = folder_.path() / "claude";
        std::filesystem::copy_file(FAKE_CLAUDE, program_);
        std::filesystem::permissions(program_, std::filesystem::perms::owner_all);
        write_file(folder_.path() / "script.json", script.dump());
    }

    config::Config config() const {
        auto made = config::Config::configured(program_.string());
        EXPECT_TRUE(made);
        return std::move(*made);
    }

    const std::filesystem::path& program() const { return program_; }

    // Every entry the fake logged, of every run.
    std::vector<nlohmann::json> log() const {
        std::vector<nlohmann::json> entries;
        std::ifstream in(folder_.path() / "log.jsonl");
        for (std::string line; std::getline(in, line);)
            entries.push_back(nlohmann::json::parse(line));
        return entries;
    }

    // The input lines the fake read.
    std::vector<nlohmann::json> input() const {
        std::vector<nlohmann::json> lines;
        for (auto& entry : log())
            if (entry.contains("in")) lines.push_back(entry["in"]);
        return lines;
    }

  private:
    scratch::Folder folder_;
    std::filesystem::path program_;
};

}  // namespace claude::tests
