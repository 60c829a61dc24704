#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "extensions/fs/src/io.hpp"
#include "extensions/fs/src/patch/operation.hpp"

// Placing the hunks of one file diff in the file's text, in memory.
namespace fs::patch::apply {

// The text with every hunk applied in order. A hunk is placed where its unchanged and removed
// lines are found, nearest the line its header names, comparing exactly, then without trailing
// white space, then without white space at either end. Each line keeps its own terminator and
// added lines take the one that dominates the file. Fails on the first hunk that cannot be
// placed, or that could be placed in several places when its header has no line numbers.
io::Result<std::string> apply(std::string_view text, const std::vector<Hunk>& hunks);

}  // namespace fs::patch::apply
