#pragma once

#include <archive.h>
#include <archive_entry.h>

// The libarchive functions the program uses (reading one file out of a gzip tarball), loaded on
// first use (see platform/library.hpp): libarchive and its compression libraries are needed only
// while a release is unpacked.
namespace platform::libarchive {

struct Functions {
    decltype(&archive_read_new) read_new;
    decltype(&archive_read_free) read_free;
    decltype(&archive_read_support_filter_gzip) support_filter_gzip;
    decltype(&archive_read_support_format_tar) support_format_tar;
    decltype(&archive_read_open_filename) open_filename;
    decltype(&archive_read_next_header) next_header;
    decltype(&archive_read_data) read_data;
    decltype(&archive_error_string) error_string;
    decltype(&archive_entry_pathname) entry_pathname;
    decltype(&archive_entry_filetype) entry_filetype;
};

// Loads libarchive the first time (from any thread, once).
const Functions& api();

}  // namespace platform::libarchive
