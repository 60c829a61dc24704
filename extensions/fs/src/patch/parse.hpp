#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "extensions/fs/src/io.hpp"
#include "extensions/fs/src/patch/operation.hpp"

// Reading the unified diffs that `diff -u` and `git diff` print, with the text that surrounds
// them in a mail or a listing, into file operations. Nothing here reads a file.
namespace fs::patch::parse {

// The file operations of the patch, at least one, in patch order; or the first error, whose
// message is addressed to the model (line numbers count the patch's lines from 1).
io::Result<std::vector<Operation>> parse(std::string_view text);

// The prefix of a git path, such as "a/" or "w/": its first character and the slash after it.
std::optional<std::string_view> git_prefix(std::string_view path);

struct Range {
    std::uint64_t start = 0;
    std::uint64_t count = 1;
};

// "start[,count]" of a hunk header, each number decimal digits with an optional "+".
std::optional<Range> range(std::string_view text);

// The C-style quoted name at the start of the text, decoded (bytes read as UTF-8, invalid parts
// replaced), and the text after its closing quote; none when it is not a well-formed name.
std::optional<std::pair<std::string, std::string_view>> quoted(std::string_view text);

// The decoded name when the whole text is one well-formed quoted name, else the text unchanged.
std::string unquote(std::string_view text);

}  // namespace fs::patch::parse
