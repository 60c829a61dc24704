#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

// The file operations of a unified diff, as the parser reads them and the placement applies
// them.
namespace fs::patch {

// One line of a hunk: the patch line without its first character and its line terminator.
struct Line {
    enum class Kind { Unchanged, Removed, Added };
    Kind kind = Kind::Unchanged;
    std::string text;

    friend bool operator==(const Line&, const Line&) = default;
};

// One `@@` hunk.
struct Hunk {
    std::optional<std::uint64_t> old_start;  // present whenever the old range could be read
    std::vector<Line> lines;
    bool old_no_newline = false;  // the old side's last line has no line feed
    bool new_no_newline = false;  // the new side's last line has no line feed

    // What the hunk expects to find in the file: its unchanged and removed lines.
    std::vector<std::string_view> old_lines() const {
        std::vector<std::string_view> old;
        for (const auto& line : lines) {
            if (line.kind != Line::Kind::Added) old.push_back(line.text);
        }
        return old;
    }

    friend bool operator==(const Hunk&, const Hunk&) = default;
};

// The file mode that a git diff announces; other modes (links, submodules) count as none.
enum class Mode { Regular, Executable };

// Paths are texts as the patch spells them once the diff's prefixes are removed.
struct Create {
    std::string path;
    std::vector<Hunk> hunks;
    std::optional<Mode> mode;

    friend bool operator==(const Create&, const Create&) = default;
};

struct Delete {
    std::string path;
    std::vector<Hunk> hunks;
    std::optional<Mode> mode;

    friend bool operator==(const Delete&, const Delete&) = default;
};

// A change of the file at `path`, which also moves to `destination` when there is one.
struct Update {
    std::string path;
    std::vector<Hunk> hunks;
    std::optional<std::string> destination;
    std::optional<Mode> mode;

    friend bool operator==(const Update&, const Update&) = default;
};

using Operation = std::variant<Create, Delete, Update>;

}  // namespace fs::patch
