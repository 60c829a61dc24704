/*
 * Updates the running executable without printing anything: `run` hashes the installed file,
 * compares it with the published build and installs only on `Outcome::Install`, while `spawn` does
 * this in the background.
 */
#include "bin/update/auto.hpp"

#include <thread>

#include "bin/update/checksum.hpp"
#include "bin/update/install.hpp"
#include "bin/update/plan.hpp"
#include "bin/update/platform.hpp"
#include "bin/update/remote.hpp"
#include "bin/update/version.hpp"
#include "platform/thread.hpp"

namespace korvel::update::automatic {

core::Result<bool> run() {
    auto exe = TRY(platform::executable());
    auto base = remote::base();
    // Comes before the remote is opened, so that old leftovers go even when that step fails.
    if (exe.has_parent_path()) install::remove_leftovers(exe.parent_path(), leftover_age);
    auto remote = TRY(remote::Remote::at(base));
    auto published = TRY(remote.info(platform::asset()));
    auto sha256 = TRY(checksum::file(exe));
    auto outcome = TRY(
        plan::decide({std::string(installed_version()), sha256}, published, plan::Mode::Normal));
    if (outcome != plan::Outcome::Install) return false;
    TRY(install::install(remote, platform::asset(), published, exe));
    return true;
}

void spawn() {
    // The outer handler is for a thread that cannot start; the inner one is needed because an
    // exception leaving a thread's function ends the process.
    try {
        std::thread([] {
            ::platform::thread::set_name("auto-update");
            try {
                (void)run();
            } catch (...) {
                // Silent by design: the next start tries again.
            }
        }).detach();
    } catch (const std::system_error&) {
        // No thread, no check.
    }
}

}  // namespace korvel::update::automatic
