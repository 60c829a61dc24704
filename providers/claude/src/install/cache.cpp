/*
 * Finds the per-user cache folder, records when a version in it was used and deletes versions long
 * unused. touch and clean work together through the write time of the "last-used" marker.
 */
#include "providers/claude/src/install/cache.hpp"

#include <fmt/format.h>

#include "platform/env.hpp"
#include "platform/files.hpp"
#include "platform/folders.hpp"

namespace claude::install::cache {

namespace fs = std::filesystem;
using core::provider::ModelProviderError;

process::Result<fs::path> directory() {
    // A relative XDG_CACHE_HOME is ignored, as the XDG base directory specification asks.
    if (auto xdg = platform::env::get("XDG_CACHE_HOME"); xdg && fs::path(*xdg).is_absolute())
        return fs::path(*xdg) / "korvel" / "claude";
    if (auto base = platform::folders::default_cache()) return base->path / "korvel" / "claude";
    return std::unexpected(ModelProviderError(ModelProviderError::Config{
        fmt::format("cannot locate the Claude Code cache because {} is not set",
                    platform::folders::default_variable)}));
}

void touch(const fs::path& version_folder) {
    auto marker = version_folder / "last-used";
    auto created =
        platform::files::create_exclusive(marker, fs::perms::owner_read | fs::perms::owner_write);
    if (!created) return;
    std::error_code ignored;
    // Set explicitly, because this time is what clean measures the age from.
    fs::last_write_time(marker, fs::file_time_type::clock::now(), ignored);
}

void clean(const fs::path& cache, std::string_view keep, fs::file_time_type now) {
    std::error_code error;
    fs::directory_iterator entries(cache, error);
    if (error) return;
    for (auto end = fs::directory_iterator(); entries != end; entries.increment(error)) {
        if (error) return;
        const auto& entry = *entries;
        if (entry.path().filename() == keep) continue;
        std::error_code status_error;
        // symlink_status does not follow links, so a link to a folder is not taken for a folder.
        if (!fs::is_directory(entry.symlink_status(status_error)) || status_error) continue;
        std::error_code time_error;
        auto last = fs::last_write_time(entry.path() / "last-used", time_error);
        // Without a marker the folder's own write time counts.
        if (time_error) last = fs::last_write_time(entry.path(), time_error);
        if (time_error) continue;
        // Exactly 30 days is still kept, as is a folder whose time lies in the future.
        if (now > last && now - last > unused_limit) {
            std::error_code ignored;
            fs::remove_all(entry.path(), ignored);
        }
    }
}

}  // namespace claude::install::cache
