#pragma once

// The configuration, data and home folders of a test process: temporary, set once, before the
// configuration and the store are first used.

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/env.hpp"

namespace interactive_test {

struct Folders {
    std::filesystem::path root;
    std::filesystem::path work;
};

inline const Folders& folders() {
    static const Folders* made = [] {
        auto root = std::filesystem::temp_directory_path() /
                    ("korvel-interactive-" + std::to_string(std::random_device{}()));
        for (const auto* folder : {"config/korvel", "data", "cache", "home", "work"})
            std::filesystem::create_directories(root / folder);
        // No titles: a title would be one more model call.
        std::ofstream(root / "config/korvel/korvel.yml") << "titles: false\n";
        platform::env::set("XDG_CONFIG_HOME", (root / "config").string());
        platform::env::set("XDG_DATA_HOME", (root / "data").string());
        platform::env::set("XDG_CACHE_HOME", (root / "cache").string());
        platform::env::set("HOME", (root / "home").string());
        return new Folders{root, root / "work"};
    }();
    return *made;
}

}  // namespace interactive_test
