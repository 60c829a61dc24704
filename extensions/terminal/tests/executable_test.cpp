/*
 * Builds folders with different kinds of `bash` entries, points `PATH` at them and checks which
 * one `default_` picks, including the fallback to `/bin/bash`.
 */
#include "extensions/terminal/executable.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>

#include "platform/env.hpp"

namespace terminal::executable {
namespace {

namespace stdfs = std::filesystem;

TEST(TerminalExecutable, IsTheFirstExecutableBashOnPath) {
    auto root =
        stdfs::temp_directory_path() / ("korvel-bash-" + std::to_string(std::random_device{}()));
    for (const auto* folder : {"folder", "plain", "runnable", "later"})
        stdfs::create_directories(root / folder);
    stdfs::create_directories(root / "folder" / "bash");  // a folder, not a file
    // A newly created file has no execute permission, so this one must be passed over.
    std::ofstream(root / "plain" / "bash") << "#!/bin/sh\n";
    // Two runnable candidates show that the order in `PATH` decides.
    for (const auto* folder : {"runnable", "later"}) {
        std::ofstream(root / folder / "bash") << "#!/bin/sh\n";
        stdfs::permissions(root / folder / "bash", stdfs::perms::owner_all);
    }
    // The environment belongs to the whole test program, so the old value is put back at the end.
    auto saved = platform::env::get("PATH");
    // The doubled colon adds an empty entry, which must not stop the search.
    const std::vector<std::pair<std::string, stdfs::path>> cases = {
        {(root / "folder").string() + "::" + (root / "plain").string() + ":" +
             (root / "runnable").string() + ":" + (root / "later").string(),
         root / "runnable" / "bash"},
        {(root / "plain").string(), "/bin/bash"},
        {"", "/bin/bash"},
    };
    for (const auto& [path, expected] : cases) {
        platform::env::set("PATH", path);
        EXPECT_EQ(default_(), expected) << path;
    }
    platform::env::set("PATH", saved);
    stdfs::remove_all(root);
}

}  // namespace
}  // namespace terminal::executable
