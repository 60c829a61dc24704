#pragma once

#include <string>
#include <string_view>
#include <vector>

// The default table of file types, the names and file-name globs that `rg --type` knows.
namespace fs::types {

struct Definition {
    std::string name;
    std::vector<std::string> globs;
};

// Every definition, one per name (aliases are definitions of their own), in byte order of
// their names.
const std::vector<Definition>& defaults();

// The table as built in: one entry a line, the names, a tab, the globs; items separated by one
// blank; lines beginning with "#" are comments.
std::string_view table_text();

// The definitions of a table text, in byte order of their names.
std::vector<Definition> parse(std::string_view table);

}  // namespace fs::types
