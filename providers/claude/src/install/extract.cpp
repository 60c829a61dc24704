#include "providers/claude/src/install/extract.hpp"

#include <memory>

#include <fmt/format.h>

#include "platform/libarchive.hpp"
#include "platform/new_file.hpp"

namespace claude::install::extract {

namespace fs = std::filesystem;
using platform::libarchive::api;

namespace {

struct Closer {
    void operator()(archive* reader) const { api().read_free(reader); }
};

std::string reason_of(archive* reader) {
    const char* text = api().error_string(reader);
    return text != nullptr ? text : "unknown error";
}

}  // namespace

std::expected<void, std::string> entry(const fs::path& tarball, std::string_view name,
                                       const fs::path& target) {
    std::unique_ptr<archive, Closer> reader(api().read_new());
    if (!reader) return std::unexpected(std::string("cannot unpack the download: out of memory"));
    api().support_filter_gzip(reader.get());
    api().support_format_tar(reader.get());
    auto unreadable = [&] {
        return std::unexpected(
            fmt::format("cannot unpack {}: {}", tarball.string(), reason_of(reader.get())));
    };
    if (api().open_filename(reader.get(), tarball.c_str(), 65536) != ARCHIVE_OK)
        return unreadable();
    for (;;) {
        archive_entry* item = nullptr;
        int status = api().next_header(reader.get(), &item);
        if (status == ARCHIVE_EOF)
            return std::unexpected(fmt::format("the download has no `{}`", name));
        if (status < ARCHIVE_WARN) return unreadable();
        const char* path = api().entry_pathname(item);
        if (path == nullptr || std::string_view(path) != name ||
            api().entry_filetype(item) != AE_IFREG)
            continue;
        auto file = platform::new_file::NewFile::create(target, fs::perms::owner_all);
        if (!file)
            return std::unexpected(fmt::format(
                "cannot write to {}: {}", target.parent_path().string(), file.error().message()));
        auto write_failed = [&](const std::error_code& error) {
            return std::unexpected(
                fmt::format("cannot write {}: {}", target.string(), error.message()));
        };
        char buffer[65536];
        for (;;) {
            auto got = api().read_data(reader.get(), buffer, sizeof buffer);
            if (got < 0) return unreadable();
            if (got == 0) break;
            std::string_view rest(buffer, static_cast<std::size_t>(got));
            while (!rest.empty()) {
                auto put = file->write(rest);
                if (!put) return write_failed(put.error());
                rest.remove_prefix(*put);
            }
        }
        // The mode given at creation is narrowed by the umask.
        if (auto set = file->set_permissions(fs::perms::owner_all); !set)
            return write_failed(set.error());
        if (auto synced = file->sync(); !synced) return write_failed(synced.error());
        if (auto closed = file->close(); !closed) return write_failed(closed.error());
        return {};
    }
}

}  // namespace claude::install::extract
