/*
 * Gives a test its own directory tree under the system's temporary folder, created by the
 * constructor and deleted with all its contents by the destructor.
 */
#pragma once

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "core/session.hpp"

namespace tools_test {

// A fresh temporary folder holding the workspace `work`, removed with the value.
struct Folder {
    Folder()
        : root(std::filesystem::temp_directory_path() /
               ("korvel-tools-" + std::to_string(std::random_device{}()))) {
        std::filesystem::create_directories(root / "work");
    }
    ~Folder() { std::filesystem::remove_all(root); }
    // Two values with one root would both delete it, so copying is off.
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;

    core::session::Workspace workspace() const { return {root / "work", root}; }
    // The path is relative to `root`, so a file inside the workspace needs the prefix, as in
    // `work/notes.txt`.
    std::filesystem::path write(const std::filesystem::path& relative, const std::string& text) {
        auto path = root / relative;
        std::filesystem::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
        return path;
    }

    std::filesystem::path root;
};

}  // namespace tools_test
