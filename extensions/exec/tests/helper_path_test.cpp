/*
 * Checks that the lookup of the sandbox program gives its path when a regular file of that name is
 * in the folder, and an empty path when the name belongs to a folder, nothing has it, or the
 * folder itself does not exist.
 */
#include "extensions/exec/helper.hpp"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

namespace {

namespace stdfs = std::filesystem;

TEST(SandboxProgram, IsFoundOnlyAsARegularFileInTheFolder) {
    // The clock's count in the name keeps separate runs apart.
    auto root = stdfs::temp_directory_path() /
                ("korvel-sandbox-test-" +
                 std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
    stdfs::create_directories(root / "with");
    stdfs::create_directories(root / "folder" / exec::sandbox_program);
    stdfs::create_directories(root / "none");
    std::ofstream(root / "with" / exec::sandbox_program) << "#!/bin/sh\n";

    EXPECT_EQ(exec::sandbox_in(root / "with"), root / "with" / exec::sandbox_program);
    EXPECT_EQ(exec::sandbox_in(root / "folder"), stdfs::path()) << "a folder of that name";
    EXPECT_EQ(exec::sandbox_in(root / "none"), stdfs::path());
    EXPECT_EQ(exec::sandbox_in(root / "missing"), stdfs::path());
    stdfs::remove_all(root);
}

}  // namespace
