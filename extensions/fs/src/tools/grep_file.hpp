#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <variant>
#include <vector>

#include "extensions/fs/src/regex.hpp"
#include "extensions/fs/src/tools/grep_lines.hpp"
#include "platform/file_io.hpp"

// Searching one file for `fs_grep`: read once, in pieces that each end with a whole line, each
// piece checked as UTF-8 and searched while it is at hand.
namespace fs::tools::grep {

// How a file is read.
struct Reading {
    // The size of one piece read.
    std::size_t piece_bytes = std::size_t{1} << 20;
    // The longest line held: a file with a longer one is left out.
    std::size_t max_line_bytes = std::size_t{16} << 20;
    // The largest file held whole, as a multi-line search needs it: a larger one is left out.
    std::uint64_t max_whole_bytes = std::uint64_t{64} << 20;
    // The largest text kept for printing; a larger file is read again for the lines shown.
    std::size_t max_kept_bytes = std::size_t{64} << 10;
    // The text kept by all the files searched ahead of the one taken in walk order: past it,
    // a file is read again for the lines shown.
    std::size_t max_kept_ahead_bytes = std::size_t{16} << 20;
};

struct FileSearch {
    enum class Status {
        Searched,
        NotText,   // not valid UTF-8: left out without a word
        LongLine,  // a line longer than `max_line_bytes`
        TooLarge,  // larger than `max_whole_bytes` in multi-line mode
    };
    Status status = Status::Searched;
    std::vector<std::size_t> matching;  // zero-based, in order
    std::size_t lines = 0;              // the number of lines, when any matched
    // The whole text, when it was asked for, small enough and read in one piece.
    std::optional<std::string> content;
};

using Searched = std::expected<FileSearch, std::variant<regex::Failure, std::error_code>>;

// Memory for reading that one thread keeps from file to file.
struct Scratch {
    std::unique_ptr<char[]> data;
    std::size_t capacity = 0;
};

// Searches what `reader` reads from its position on. `keep` asks for the content of a file
// of at most `max_kept_bytes` read in one piece.
Searched search_file(platform::file_io::Reader& reader, const Expression& expression,
                     const Reading& reading, bool keep, Scratch& scratch);

// The lines of the file whose indices `wanted` holds, read again in pieces, each without its
// line break; lines that are no longer there are missing.
std::expected<std::map<std::size_t, std::string>, std::error_code> read_lines(
    platform::file_io::Reader& reader, const std::vector<std::size_t>& wanted,
    const Reading& reading, Scratch& scratch);

}  // namespace fs::tools::grep
