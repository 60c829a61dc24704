/*
 * Looks the libarchive functions up by name on the first call of api and gives each caller the
 * same filled table.
 */
#include "platform/libarchive.hpp"

#include "platform/library.hpp"

namespace platform::libarchive {

const Functions& api() {
    // Concurrent first callers wait for the lambda to finish, so none sees a half-filled table.
    static const Functions loaded = [] {
        // This object goes when the lambda returns, but the library stays open, so the pointers
        // remain valid.
        library::Library archive("libarchive.so.13");
        Functions f{};
        archive.bind(f.read_new, "archive_read_new");
        archive.bind(f.read_free, "archive_read_free");
        archive.bind(f.support_filter_gzip, "archive_read_support_filter_gzip");
        archive.bind(f.support_format_tar, "archive_read_support_format_tar");
        archive.bind(f.open_filename, "archive_read_open_filename");
        archive.bind(f.next_header, "archive_read_next_header");
        archive.bind(f.read_data, "archive_read_data");
        archive.bind(f.error_string, "archive_error_string");
        archive.bind(f.entry_pathname, "archive_entry_pathname");
        archive.bind(f.entry_filetype, "archive_entry_filetype");
        return f;
    }();
    return loaded;
}

}  // namespace platform::libarchive
