#include "providers/claude/src/scratch.hpp"

#include <random>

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

std::expected<Folder, std::error_code> Folder::create() {
    std::error_code error;
    auto base = std::filesystem::temp_directory_path(error);
    if (error) return std::unexpected(error);
    for (int attempt = 0;; ++attempt) {
        auto path = base / ("korvel-claude-" + random_name(12));
        if (std::filesystem::create_directory(path, error)) {
            std::filesystem::permissions(path, std::filesystem::perms::owner_all, error);
            return Folder(std::move(path));
        }
        if (!error) error = std::make_error_code(std::errc::file_exists);
        if (attempt == 8 || error != std::errc::file_exists) return std::unexpected(error);
    }
}

Folder::~Folder() {
    if (path_.empty()) return;
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
}

}  // namespace claude::scratch
