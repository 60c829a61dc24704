#pragma once

#include <chrono>
#include <expected>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>

#include "extensions/browser/src/browser.hpp"
#include "extensions/browser/tests/temp_folder.hpp"
#include "platform/process.hpp"

namespace browser::testing {

// A script that stands in for the browser: it notes its process id, finds its profile in
// `$profile`, then runs `body`.
class FakeBrowser {
  public:
    explicit FakeBrowser(const std::string& body) {
        std::ofstream(script_) << "#!/bin/sh\n"
                               << "echo $$ > " << pid_file_ << "\n"
                               << "for a; do case $a in --user-data-dir=*) "
                               << "profile=${a#--user-data-dir=};; esac; done\n"
                               << body << "\n";
        std::filesystem::permissions(script_, std::filesystem::perms::owner_all);
    }

    std::expected<std::shared_ptr<browser::Running>, std::string> launch(
        std::chrono::milliseconds startup,
        const browser::Control& control = browser::Control()) const {
        return browser::Running::launch(
            {.executable = script_, .profile_root = profiles_, .startup = startup}, control);
    }

    // Whether the script's process group is gone.
    bool gone() const {
        int pid = 0;
        std::ifstream(pid_file_) >> pid;
        return pid > 0 && !platform::process::group_alive(pid);
    }
    bool started() const {
        std::error_code error;
        return std::filesystem::file_size(pid_file_, error) > 0 && !error;
    }
    bool no_profile() const { return std::filesystem::is_empty(profiles_); }
    std::string script() const { return script_.string(); }
    // A folder of the test's own beside the script.
    const std::filesystem::path& folder() const { return folder_.path(); }

  private:
    TempFolder folder_;
    std::filesystem::path script_ = folder_.path() / "fake-browser";
    std::filesystem::path pid_file_ = folder_.path() / "pid";
    std::filesystem::path profiles_ = folder_.path() / "profiles";
};

}  // namespace browser::testing
