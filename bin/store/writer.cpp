#include "bin/store/writer.hpp"

#include <fmt/core.h>

#include <fstream>
#include <map>
#include <mutex>
#include <optional>

#include "bin/store/folders.hpp"
#include "core/text.hpp"
#include "platform/file_lock.hpp"
#include "platform/files.hpp"
#include "platform/os.hpp"

namespace korvel::store::writer {

namespace fs = std::filesystem;

struct Held {
    platform::file_lock::LockFile lock;
};

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<const Held>, std::less<>> held;
};

Registry& registry() {
    static auto* registry = new Registry;
    return *registry;
}

// Identifiers are the store's hexadecimal ones; anything else could name another file.
bool plain(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The process that wrote its pid into the lock file, when it did.
std::optional<long> holder(const fs::path& file) {
    std::ifstream in(file);
    long pid = 0;
    if (in >> pid && pid > 0) return pid;
    return std::nullopt;
}

}  // namespace

std::expected<Claim, std::string> claim_in(const fs::path& folder, std::string_view session) {
    std::string id(session);
    if (!plain(id))
        return std::unexpected(fmt::format("cannot lock session `{}`: not a session identifier",
                                           core::text::escape_controls(id)));
    auto& shared = registry();
    std::lock_guard guard(shared.mutex);
    if (auto found = shared.held.find(id); found != shared.held.end()) {
        if (auto alive = found->second.lock()) return alive;
    }
    auto cannot = [&](const std::error_code& error) {
        return std::unexpected(fmt::format("cannot lock session `{}`: {}", id, error.message()));
    };
    if (auto failed = platform::files::create_directories(folder, fs::perms::owner_all))
        return cannot(failed->error);
    auto file = folder / (id + ".lock");
    auto lock =
        platform::file_lock::LockFile::open(file, fs::perms::owner_read | fs::perms::owner_write);
    if (!lock) return cannot(lock.error());
    auto taken = lock->try_lock();
    if (!taken) return cannot(taken.error());
    if (!*taken) {
        auto pid = holder(file);
        return std::unexpected(fmt::format(
            "session `{}` is being written by another korvel process{}; wait until it ends or "
            "start a new session",
            id, pid ? fmt::format(" (pid {})", *pid) : std::string()));
    }
    // For the message of the processes this one refuses; the lock itself is what counts.
    std::ofstream(file, std::ios::trunc) << platform::os::process_id() << '\n';
    auto claimed = std::make_shared<const Held>(Held{std::move(*lock)});
    std::erase_if(shared.held, [](const auto& entry) { return entry.second.expired(); });
    shared.held[id] = claimed;
    return claimed;
}

std::expected<Claim, std::string> claim(std::string_view session) {
    auto database = location();
    if (!database)
        return std::unexpected(
            fmt::format("cannot lock session `{}`: {}", session, database.error()));
    return claim_in(database->path.parent_path() / "sessions", session);
}

std::expected<Claim, std::string> claim_new(core::session::Session& session) {
    if (session.id.empty()) return Claim();
    auto claimed = claim(session.id);
    if (claimed) return claimed;
    session.id.clear();
    return std::unexpected(fmt::format("The session is not saved: {}", claimed.error()));
}

}  // namespace korvel::store::writer
