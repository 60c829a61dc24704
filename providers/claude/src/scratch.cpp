#include "providers/claude/src/scratch.hpp"

#include <random>

#include "platform/private_folder.hpp"

namespace claude::scratch {

std::string random_name(std::size_t count) {
    static constexpr std::string_view alphabet = "abcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 engine{std::random_device{}()};
    std::uniform_int_distribution<std::size_t> pick(0, alphabet.size() - 1);
    std::string name;
    for (std::size_t i = 0; i < count; ++i)
        name += alphabet[pick(engine)];
    return name;
}

std::expected<Folder, std::error_code> Folder::create(
    const std::function<void(const std::filesystem::path&)>& made) {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(error);
    auto path = platform::private_folder::create(base, "korvel-claude-");
    if (!path) return std::unexpected(path.error());
    if (made) made(*path);
    // A folder that fails the check is left where it is: it may not be ours to remove.
    if (auto checked = platform::private_folder::check(*path); !checked)
        return std::unexpected(checked.error());
    return Folder(std::move(*path));
}

Folder::~Folder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace claude::scratch
