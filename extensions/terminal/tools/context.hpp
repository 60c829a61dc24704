#pragma once

#include <chrono>
#include <filesystem>
#include <memory>

#include "extensions/terminal/jobs.hpp"

namespace terminal::tools {

// What every tool of the extension holds; copies share the job registry.
struct Context {
    std::filesystem::path executable;
    std::chrono::milliseconds drain{2000};
    std::shared_ptr<jobs::Jobs> jobs;

    static Context make(std::filesystem::path executable) {
        return {std::move(executable), std::chrono::milliseconds(2000), jobs::Jobs::make()};
    }
};

}  // namespace terminal::tools
