#include "stores/local/config.hpp"

#include <fmt/core.h>

#include <mutex>
#include <system_error>

#include "core/json/utf8.hpp"
#include "platform/file_io.hpp"
#include "platform/file_replace.hpp"
#include "platform/own_folder.hpp"

namespace local::config {

struct Location::Memory {
    std::mutex mutex;
    Config config;
    bool set = false;  // for a folder's: whether a configuration is kept
};

namespace {

bool present(const std::filesystem::path& path) {
    std::error_code ec;
    return std::filesystem::exists(path, ec);
}

core::Result<Config> load_file(const std::filesystem::path& folder) {
    auto path = file(folder);
    auto failed = [&](std::string_view error) { return core::fail(failure(path, error)); };
    // Another user who may change the file, or a folder on its way, could make korvel run
    // their programs through it.
    if (auto trusted = platform::own_folder::trusted(path);
        !trusted && trusted.error().fault == platform::own_folder::Fault::Foreign)
        return core::fail(platform::own_folder::describe(trusted.error(), "XDG_CONFIG_HOME"));
    auto reader = platform::file_io::Reader::open(path);
    if (!reader) {
        if (reader.error() == std::errc::no_such_file_or_directory) return Config{};
        return failed(reader.error().message());
    }
    if (!*reader) {
        std::error_code ec;
        bool folder_there = std::filesystem::is_directory(path, ec);
        return failed(folder_there ? std::make_error_code(std::errc::is_a_directory).message()
                                   : "not a regular file");
    }
    auto text = (*reader)->read_all();
    if (!text) return failed(text.error().message());
    if (!core::json::utf8::valid(*text)) return failed("stream did not contain valid UTF-8");
    auto config = decode(*text);
    if (!config) return failed(config.error().render());
    return std::move(*config);
}

core::Result<void> save_file(const std::filesystem::path& folder, const Config& config) {
    auto path = file(folder);
    auto failed = [&](std::string_view error) { return core::fail(failure(path, error)); };
    auto text = encode(config);
    if (!text) return failed(text.error().render());
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) return failed(ec.message());
    // Through a link, the file it points to is replaced, not the link.
    auto target = std::filesystem::canonical(path, ec);
    if (ec) target = path;
    auto parent = target.parent_path();
    auto status = std::filesystem::status(target, ec);
    if (ec && ec != std::errc::no_such_file_or_directory) return failed(ec.message());
    // A new file is the user's alone; one replaced stays the file it was.
    std::optional<std::filesystem::perms> mode;
    if (ec || !std::filesystem::exists(status)) mode = std::filesystem::perms(0600);
    auto opened = platform::file_io::Folder::open(parent.empty() ? "." : parent);
    if (!opened) return failed(opened.error().message());
    auto replaced = [&](const platform::file_io::ReplaceFailure& failure) {
        if (failure.interrupted)
            return core::fail(platform::file_io::describe(
                *failure.interrupted, core::json::utf8::lossy(target.native())));
        if (!failure.in_place) return failed(failure.error.message());
        return failed(fmt::format(
            "it was written in place, as {}, and the write failed, so {}: {}",
            platform::file_io::describe(*failure.in_place),
            failure.restored ? "its old content was put back" : "the file may be incomplete",
            failure.error.message()));
    };
    auto replacement = platform::file_io::Replacement::begin(*opened, target.filename(), mode);
    if (!replacement) return replaced(replacement.error());
    if (auto written = replacement->write(*text); !written) return replaced(written.error());
    if (auto committed = replacement->commit(); !committed) return replaced(committed.error());
    return {};
}

}  // namespace

std::filesystem::path file(const std::filesystem::path& folder) {
    auto yml = folder / "korvel.yml";
    if (present(yml)) return yml;
    auto yaml = folder / "korvel.yaml";
    if (present(yaml)) return yaml;
    return yml;
}

std::string failure(const std::filesystem::path& path, std::string_view error) {
    return fmt::format("{}: {}", core::json::utf8::lossy(path.native()), error);
}

Location Location::folder(std::filesystem::path folder) {
    return Location(Folder{std::move(folder), std::make_shared<Memory>()});
}

Location Location::memory() {
    return Location(std::make_shared<Memory>());
}

Location Location::unavailable(std::string error) {
    return Location(Unavailable{std::move(error)});
}

core::Result<Config> Location::load() const {
    if (auto* folder = std::get_if<Folder>(&kind_)) {
        {
            std::lock_guard lock(folder->kept->mutex);
            if (folder->kept->set) return folder->kept->config;
        }
        return load_file(folder->path);
    }
    if (auto* memory = std::get_if<std::shared_ptr<Memory>>(&kind_)) {
        std::lock_guard lock((*memory)->mutex);
        return (*memory)->config;
    }
    return core::fail(std::get<Unavailable>(kind_).error);
}

core::Result<void> Location::save(const Config& config) const {
    if (auto* folder = std::get_if<Folder>(&kind_)) {
        std::lock_guard lock(folder->kept->mutex);
        // What is there must read before it is replaced: a damaged file keeps its text, and
        // the configuration is kept here instead.
        auto existing = load_file(folder->path);
        if (!existing) {
            folder->kept->set = true;
            folder->kept->config = config;
            return std::unexpected(std::move(existing).error());
        }
        TRY_VOID(save_file(folder->path, config));
        folder->kept->set = false;
        return {};
    }
    if (auto* memory = std::get_if<std::shared_ptr<Memory>>(&kind_)) {
        std::lock_guard lock((*memory)->mutex);
        (*memory)->config = config;
        return {};
    }
    return core::fail(std::get<Unavailable>(kind_).error);
}

}  // namespace local::config
