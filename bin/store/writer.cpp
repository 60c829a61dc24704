#include "bin/store/writer.hpp"

#include <fmt/core.h>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>

#include "bin/store/data_folder.hpp"
#include "bin/store/folders.hpp"
#include "core/text.hpp"
#include "platform/file_lock.hpp"
#include "platform/os.hpp"

namespace korvel::store::writer {

namespace fs = std::filesystem;

namespace {

struct Registry {
    std::mutex mutex;
    std::map<std::string, std::weak_ptr<const Held>, std::less<>> held;
    // One open of each database for the byte locks, kept for the process's life.
    std::map<fs::path, platform::file_lock::ByteLocks*> anchors;
};

Registry& registry() {
    static auto* registry = new Registry;
    return *registry;
}

}  // namespace

struct Held {
    platform::own_folder::Folder folder;  // `sessions` in the data folder
    std::string name;                     // the lock file's
    platform::file_lock::LockFile lock;
    platform::file_lock::ByteLocks* anchor;
    std::uint64_t byte;

    Held(platform::own_folder::Folder folder, std::string name, platform::file_lock::LockFile lock,
         platform::file_lock::ByteLocks* anchor, std::uint64_t byte)
        : folder(std::move(folder)),
          name(std::move(name)),
          lock(std::move(lock)),
          anchor(anchor),
          byte(byte) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    // Under the registry's lock, so that a claim of this process taken meanwhile does not have
    // its byte let go by this one: locks of one open do not exclude each other. The lock file
    // goes first, while the byte still keeps every other claimer from opening it, so that lock
    // files do not pile up beside the sessions.
    ~Held() {
        std::lock_guard guard(registry().mutex);
        if (lock.is_in(folder, name).value_or(false)) (void)folder.remove(name);
        anchor->unlock(byte);
        platform::file_lock::LockFile closed = std::move(lock);
    }
};

namespace {

// Identifiers are the store's hexadecimal ones; anything else could name another file.
bool plain(std::string_view id) {
    if (id.empty()) return false;
    for (char c : id)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')))
            return false;
    return true;
}

// The session's byte: far beyond every byte the database's own locks use (they stay below
// 2 GiB), and distinct for distinct sessions but with odds of 2^-61.
std::uint64_t byte_of(std::string_view id) {
    std::uint64_t hash = 0xcbf29ce484222325u;
    for (char c : id) {
        hash ^= static_cast<unsigned char>(c);
        hash *= 0x100000001b3u;
    }
    return (std::uint64_t{1} << 62) | (hash >> 3);
}

// The process that wrote its pid into the lock file, when it did.
std::optional<long> holder(const platform::own_folder::Folder& folder, const std::string& name) {
    auto text = folder.read(name, 32);
    if (!text || !*text) return std::nullopt;
    long pid = 0;
    try {
        pid = std::stol(**text);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    if (pid > 0) return pid;
    return std::nullopt;
}

std::string refused(const std::string& id, const platform::own_folder::Folder& folder,
                    const std::string& name) {
    auto pid = holder(folder, name);
    return fmt::format(
        "session `{}` is being written by another korvel process{}; wait until it ends or start "
        "a new session",
        id, pid ? fmt::format(" (pid {})", *pid) : std::string());
}

std::expected<platform::file_lock::ByteLocks*, platform::own_folder::Refusal> anchor(
    Registry& shared, const platform::own_folder::Folder& folder, const fs::path& database) {
    if (auto found = shared.anchors.find(database); found != shared.anchors.end())
        return found->second;
    // A database not made yet is made empty, as the store would make it.
    auto opened = platform::file_lock::ByteLocks::open_in(folder, database.filename().string());
    if (!opened) return std::unexpected(opened.error());
    auto* kept = new platform::file_lock::ByteLocks(std::move(*opened));
    shared.anchors.emplace(database, kept);
    return kept;
}

// Removing a lock file while another process opens it could let that process lock a file that
// is no longer the one at the path; a few retries outlast any such race.
constexpr int attempts = 100;

}  // namespace

std::expected<Claim, std::string> claim_in(const fs::path& database, std::string_view session) {
    std::string id(session);
    if (!plain(id))
        return std::unexpected(fmt::format("cannot lock session `{}`: not a session identifier",
                                           core::text::escape_controls(id)));
    auto& shared = registry();
    std::unique_lock guard(shared.mutex);
    if (auto found = shared.held.find(id); found != shared.held.end()) {
        if (auto alive = found->second.lock()) return alive;
    }
    auto cannot = [&](const std::string& why) {
        return std::unexpected(fmt::format("cannot lock session `{}`: {}", id, why));
    };
    auto data = held_folder(database.parent_path());
    if (!data) return cannot(data.error());
    auto folder = (*data)->folder("sessions");
    if (!folder) return cannot(refusal(folder.error()));
    auto name = id + ".lock";
    auto bytes = anchor(shared, **data, database);
    if (!bytes) return cannot(refusal(bytes.error()));
    auto byte = byte_of(id);
    auto taken = (*bytes)->try_lock(byte);
    if (!taken) return cannot(taken.error().message());
    if (!*taken) return std::unexpected(refused(id, *folder, name));
    auto failed = [&](auto result) {
        (*bytes)->unlock(byte);
        return result;
    };
    for (int attempt = 0; attempt < attempts; ++attempt) {
        auto lock = platform::file_lock::LockFile::open_in(*folder, name);
        if (!lock) return failed(cannot(refusal(lock.error())));
        auto locked = lock->try_lock();
        if (!locked) return failed(cannot(locked.error().message()));
        if (!*locked) return failed(std::unexpected(refused(id, *folder, name)));
        auto current = lock->is_in(*folder, name);
        if (!current) return failed(cannot(current.error().message()));
        if (!*current) continue;
        // For the message of the processes this one refuses; the locks themselves are what count.
        (void)lock->replace(fmt::format("{}\n", platform::os::process_id()));
        auto claimed =
            std::make_shared<const Held>(std::move(*folder), name, std::move(*lock), *bytes, byte);
        std::erase_if(shared.held, [](const auto& entry) { return entry.second.expired(); });
        shared.held[id] = claimed;
        return claimed;
    }
    return failed(
        cannot(std::make_error_code(std::errc::resource_unavailable_try_again).message()));
}

std::expected<Claim, std::string> claim(std::string_view session) {
    auto database = location();
    if (!database)
        return std::unexpected(
            fmt::format("cannot lock session `{}`: {}", session, database.error()));
    return claim_in(database->path, session);
}

std::expected<Claim, std::string> claim_new(core::session::Session& session) {
    if (session.id.empty()) return Claim();
    auto claimed = claim(session.id);
    if (claimed) return claimed;
    session.id.clear();
    return std::unexpected(fmt::format("The session is not saved: {}", claimed.error()));
}

std::expected<Claim, std::string> claim_to_change(std::string_view session) {
    if (!plain(session)) return Claim();
    return claim(session);
}

}  // namespace korvel::store::writer
