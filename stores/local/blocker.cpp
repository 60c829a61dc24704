#include "stores/local/blocker.hpp"

#include "platform/file_io.hpp"

namespace local {

std::optional<std::filesystem::path> blocker(const std::filesystem::path& folder) {
    for (auto entry = folder; entry.has_relative_path(); entry = entry.parent_path()) {
        auto found = platform::file_io::metadata(entry, true);
        if (found) {
            if (found->kind == platform::file_io::Kind::Directory) return std::nullopt;
            return entry;
        }
        if (found.error() != std::errc::no_such_file_or_directory &&
            found.error() != std::errc::not_a_directory)
            return std::nullopt;
    }
    return std::nullopt;
}

}  // namespace local
