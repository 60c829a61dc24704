#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/fs/src/context.hpp"
#include "platform/env.hpp"
#include "platform/process.hpp"

namespace fs_test {

namespace stdfs = std::filesystem;

// A fresh temporary folder per test, with HOME and the XDG configuration folder inside it so
// that the user's own git configuration and global excludes stay out.
class TempTree : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        base = stdfs::canonical(stdfs::temp_directory_path()) /
               ("korvel-fs-" + std::to_string(random()) + std::to_string(random()));
        stdfs::create_directories(base / "home" / ".config");
        stdfs::create_directories(base / "root");
        root = base / "root";
        platform::env::set("HOME", (base / "home").native());
        platform::env::set("XDG_CONFIG_HOME", (base / "home" / ".config").native());
        platform::env::set("GIT_CONFIG_NOSYSTEM", "1");
        platform::env::set("GIT_CONFIG_GLOBAL", std::nullopt);
    }
    void TearDown() override {
        std::error_code ignored;
        stdfs::permissions(base, stdfs::perms::owner_all, stdfs::perm_options::add, ignored);
        stdfs::remove_all(base, ignored);
    }

    // Writes a file below the root, creating its folders.
    stdfs::path write(const stdfs::path& relative, std::string_view content) {
        auto path = relative.is_absolute() ? relative : root / relative;
        stdfs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << content;
        return path;
    }

    stdfs::path mkdir(const stdfs::path& relative) {
        stdfs::create_directories(root / relative);
        return root / relative;
    }

    static std::string read(const stdfs::path& path) {
        std::ifstream in(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Runs a program (looked up in PATH) in `directory`, the root by default, and returns its
    // standard output; it must succeed within half a minute.
    std::string run(
        std::vector<std::string> command, std::optional<stdfs::path> directory = std::nullopt,
        std::vector<std::pair<std::string, std::optional<std::string>>> environment = {}) {
        using namespace std::chrono_literals;
        platform::process::Command spec;
        spec.program = command.front();
        spec.arguments.assign(command.begin() + 1, command.end());
        spec.directory = directory ? *directory : root;
        spec.environment = std::move(environment);
        spec.input = platform::process::Stdio::Null;
        spec.output = platform::process::Stdio::Pipe;
        auto deadline = platform::process::Clock::now() + 30s;
        auto child = platform::process::Child::spawn(spec);
        EXPECT_TRUE(child) << command.front();
        if (!child) return {};
        std::string output;
        char buffer[4096];
        while (true) {
            auto got = child->output->read(buffer, deadline);
            EXPECT_TRUE(got) << command.front();
            if (!got || *got == 0) break;
            output.append(buffer, *got);
        }
        auto status = child->wait(deadline);
        EXPECT_TRUE(status && status->success()) << command.front() << ": " << output;
        return output;
    }

    // Whether this process ignores file permissions (as root does): it can read a file that
    // nobody may read.
    bool privileged() {
        auto probe = write(base / "probe", "x");
        stdfs::permissions(probe, stdfs::perms::none);
        std::ifstream in(probe);
        return in.good();
    }

    // Permission cases mean nothing to a privileged process: it runs the current test again as
    // the user nobody and reports that child's result. True when the caller is to go on.
    bool unprivileged() {
        if (!privileged()) return true;
        auto* test = testing::UnitTest::GetInstance()->current_test_info();
        if (platform::env::get("KORVEL_FS_TEST_CHILD") || !stdfs::exists("/usr/bin/setpriv")) {
            ADD_FAILURE() << "cannot drop privileges for this test";
            return false;
        }
        auto self = platform::process::current_executable();
        EXPECT_TRUE(self);
        auto output = run(
            {"/usr/bin/setpriv", "--reuid=65534", "--regid=65534", "--clear-groups", self->native(),
             std::string("--gtest_filter=") + test->test_suite_name() + "." + test->name()},
            base, {{"KORVEL_FS_TEST_CHILD", "1"}});
        EXPECT_NE(output.find("[  PASSED  ] 1 test."), std::string::npos) << output;
        return false;
    }

    stdfs::path base;
    stdfs::path root;
};

// A temporary tree whose root is the workspace of `context`.
class WorkspaceTree : public TempTree {
  protected:
    void SetUp() override {
        TempTree::SetUp();
        context.emplace(fs::context::Context::create(root).value());
    }

    std::optional<fs::context::Context> context;
};

// Runs the rest of the test without privileges (see TempTree::unprivileged).
#define KORVEL_UNPRIVILEGED()        \
    do {                             \
        if (!unprivileged()) return; \
    } while (0)

}  // namespace fs_test
