/*
 * Hands out shared folder handles from one process-wide map, keyed by path and guarded by a mutex.
 * The first request for a path opens the folder; later ones check the held folder again before
 * returning it.
 */
#include "bin/store/data_folder.hpp"

#include <map>
#include <mutex>

#include "bin/store/folders.hpp"
#include "core/result.hpp"

namespace korvel::store {

namespace {

struct Held {
    std::mutex mutex;
    std::map<std::filesystem::path, DataFolder> folders;
};

Held& held() {
    // Never destroyed: threads may outlive main.
    static auto* held = new Held;
    return *held;
}

}  // namespace

std::string refusal(const platform::own_folder::Refusal& refused) {
    return platform::own_folder::describe(refused, "XDG_DATA_HOME");
}

std::expected<DataFolder, std::string> held_folder(const std::filesystem::path& path) {
    auto& shared = held();
    // Held through the open as well, so two first callers cannot both open the same path.
    std::lock_guard lock(shared.mutex);
    auto found = shared.folders.find(path);
    if (found == shared.folders.end()) {
        auto opened = platform::own_folder::Folder::open(path);
        // Nothing is stored on a failure, so the next call tries to open the folder again.
        if (!opened) return std::unexpected(refusal(opened.error()));
        auto folder = std::make_shared<const platform::own_folder::Folder>(std::move(*opened));
        return shared.folders.emplace(path, std::move(folder)).first->second;
    }
    // A folder that fails the check stays in the map; the next call checks the same one again.
    if (auto checked = found->second->check(); !checked)
        return std::unexpected(refusal(checked.error()));
    return found->second;
}

std::expected<DataFolder, std::string> data_folder() {
    auto database = TRY(location());
    return held_folder(database.path.parent_path());
}

}  // namespace korvel::store
