#include <filesystem>
#include <string_view>

#include <fmt/format.h>

#include "bin/doctor/groups.hpp"
#include "bin/update/install.hpp"
#include "bin/update/platform.hpp"
#include "platform/env.hpp"
#include "platform/os.hpp"

namespace korvel::doctor::binary {

namespace fs = std::filesystem;

namespace {

// Canonical paths when both can be made canonical, else the paths as written.
bool same_folder(const fs::path& a, const fs::path& b) {
    std::error_code error_a, error_b;
    auto canonical_a = fs::canonical(a, error_a);
    auto canonical_b = fs::canonical(b, error_b);
    if (!error_a && !error_b) return canonical_a == canonical_b;
    return a.lexically_normal() == b.lexically_normal();
}

bool on_path(const fs::path& folder) {
    auto path = platform::env::get("PATH");
    if (!path) return false;
    std::string_view rest = *path;
    for (;;) {
        auto colon = rest.find(':');
        auto entry = rest.substr(0, colon);
        // As the shell reads PATH: an empty entry is the current folder.
        if (same_folder(entry.empty() ? fs::path(".") : fs::path(entry), folder)) return true;
        if (colon == std::string_view::npos) return false;
        rest.remove_prefix(colon + 1);
    }
}

}  // namespace

Findings findings() {
    Findings found;
    if (auto version = platform::os::version())
        found.push_back(
            Finding::ok(fmt::format("Linux {} ({})", version->release, version->machine)));
    else
        found.push_back(Finding::ok("The version of the operating system is unknown"));

    auto exe = update::platform::executable();
    if (!exe) {
        found.push_back(Finding::error(sentence(exe.error().render()), std::nullopt));
        return found;
    }
    if (exe->has_parent_path()) {
        auto folder = exe->parent_path();
        if (on_path(folder))
            found.push_back(Finding::ok(fmt::format("{} is on PATH", folder.string())));
        else
            found.push_back(Finding::warning(fmt::format("{} is not on PATH", folder.string()),
                                             fmt::format("Add {} to PATH", folder.string())));
    }
    std::error_code error;
    if (auto backup = update::install::old(*exe); fs::exists(fs::symlink_status(backup, error)))
        found.push_back(
            Finding::warning(fmt::format("{} was left over by an update", backup.string()),
                             "Delete it once no korvel from before the update runs"));
    return found;
}

}  // namespace korvel::doctor::binary
