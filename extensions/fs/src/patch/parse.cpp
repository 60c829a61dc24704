/*
 * Reads the text of a unified diff into a list of create, delete and update operations. The text
 * is cut into lines, and one cursor moves over them: the top loop recognises the start of a file
 * diff, the git or plain reader takes its headers, and the hunk reader takes the lines below. What
 * was gathered then goes through one function that picks the kind of operation and rejects
 * contradictions. The first error ends the whole parse, so the caller gets either every operation
 * or none. The functions at the end decode single header pieces and do not touch the cursor.
 */
#include "extensions/fs/src/patch/parse.hpp"

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "core/text.hpp"
#include "extensions/fs/src/text.hpp"

namespace fs::patch::parse {

namespace {

using Kind = Line::Kind;
using core::text::trim_start;

std::unexpected<io::Error> fail(std::string message) {
    return std::unexpected(text::invalid_input(std::move(message)));
}

// One final line feed is ignored; every piece loses one trailing carriage return.
std::vector<std::string_view> split_lines(std::string_view text) {
    // Without this, a text ending in a line feed would yield an extra empty last line, which could
    // be taken for an empty line of a hunk. An empty text still gives one empty line.
    if (text.ends_with('\n')) text.remove_suffix(1);
    std::vector<std::string_view> lines;
    while (true) {
        auto end = text.find('\n');
        auto line = text.substr(0, end);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return lines;
}

// The words of the text between white space.
std::vector<std::string_view> words(std::string_view text) {
    // Asks trim_start whether it would remove something here, so words end at exactly what that
    // function takes for white space.
    auto is_space_at = [](std::string_view rest) { return trim_start(rest).size() < rest.size(); };
    std::vector<std::string_view> result;
    text = trim_start(text);
    while (!text.empty()) {
        std::size_t end = 0;
        while (end < text.size() && !is_space_at(text.substr(end)))
            ++end;
        result.push_back(text.substr(0, end));
        text = trim_start(text.substr(end));
    }
    return result;
}

std::string_view without_git_prefix(std::string_view path) {
    if (auto prefix = git_prefix(path)) path.remove_prefix(prefix->size());
    return path;
}

using Paths = std::pair<std::string, std::string>;
using Prefixes = std::optional<std::pair<std::string, std::string>>;

// The old and the new path that a "diff --git " line names, when they can be told apart.
std::optional<Paths> git_paths(std::string_view rest) {
    // A quoted first name shows its own end, so whatever follows it is the second name, quoted or
    // not.
    if (rest.starts_with('"')) {
        auto old_name = quoted(rest);
        if (!old_name) return std::nullopt;
        return Paths{std::move(old_name->first), unquote(trim_start(old_name->second))};
    }
    // Only the second name is quoted here, so the blank before its opening quote separates the
    // two.
    if (auto at = rest.find(" \""); at != std::string_view::npos) {
        return Paths{std::string(rest.substr(0, at)), unquote(rest.substr(at + 1))};
    }
    // Unquoted names may contain blanks, but if both are the same file the separator stands in the
    // middle. In "a/x y b/x y", 11 characters long, it is at index 5, and both halves come down to
    // "x y".
    if (rest.size() % 2 == 1 && rest[rest.size() / 2] == ' ') {
        auto first = rest.substr(0, rest.size() / 2);
        auto second = rest.substr(rest.size() / 2 + 1);
        if (without_git_prefix(first) == without_git_prefix(second)) {
            return Paths{std::string(first), std::string(second)};
        }
    }
    // The names differ, as in a rename, so the split goes to the first blank with a prefix behind
    // it: "a/old b/new" splits before "b/new". Without such a blank the line stays undecided, and
    // later header lines have to supply the paths.
    for (auto at = rest.find(' '); at != std::string_view::npos; at = rest.find(' ', at + 1)) {
        if (git_prefix(rest.substr(at + 1))) {
            return Paths{std::string(rest.substr(0, at)), std::string(rest.substr(at + 1))};
        }
    }
    return std::nullopt;
}

// Each side loses its prefix only if it has it, which leaves "/dev/null" whole for operation to
// recognise.
void strip_prefixes(std::string& old_path, std::string& new_path, const Prefixes& prefixes) {
    if (!prefixes) return;
    if (old_path.starts_with(prefixes->first)) old_path.erase(0, prefixes->first.size());
    if (new_path.starts_with(prefixes->second)) new_path.erase(0, prefixes->second.size());
}

// What git's extended headers say about the file. It is needed because a "diff --git " line names
// a path on both sides even when the file is created or deleted.
enum class Marker { None, NewFile, DeletedFile };

// True for no hunks at all, so an empty file can be created.
bool all_added(const std::vector<Hunk>& hunks) {
    for (const auto& hunk : hunks) {
        for (const auto& line : hunk.lines) {
            if (line.kind != Kind::Added) return false;
        }
    }
    return true;
}

// Chooses the operation from the paths and the marker. The order matters: "/dev/null" first
// becomes a missing path, blank paths are refused, and only then do the branches dereference what
// is left. The number is the one-based line where the diff starts and serves only the messages.
io::Result<Operation> operation(std::size_t number, std::optional<std::string> old_path,
                                std::optional<std::string> new_path, Marker marker,
                                std::vector<Hunk> hunks, std::optional<Mode> mode) {
    if (old_path == "/dev/null") old_path.reset();
    if (new_path == "/dev/null") new_path.reset();
    if ((old_path && core::text::is_blank(*old_path)) ||
        (new_path && core::text::is_blank(*new_path))) {
        return fail(fmt::format("the diff at line {} of the patch has an empty path", number));
    }
    if (!new_path) {
        if (!old_path) {
            return fail(fmt::format("the diff at line {} of the patch has no file paths", number));
        }
        return Delete{std::move(*old_path), std::move(hunks), mode};
    }
    // A missing old path is how a plain diff shows a new file; the marker covers a git diff whose
    // two paths are both present.
    if (!old_path || marker == Marker::NewFile) {
        if (!all_added(hunks)) {
            return fail(fmt::format(
                "the diff at line {} of the patch creates `{}`, so its hunks can only add lines",
                number, *new_path));
        }
        return Create{std::move(*new_path), std::move(hunks), mode};
    }
    if (marker == Marker::DeletedFile) return Delete{std::move(*old_path), std::move(hunks), mode};
    // Such an update would change nothing. A different new path or a mode is enough to do without
    // hunks, as in a pure rename.
    if (*old_path == *new_path && hunks.empty() && !mode) {
        return fail(fmt::format("the diff of `{}` at line {} of the patch has no `@@` hunks",
                                *old_path, number));
    }
    std::optional<std::string> destination;
    // The paths are compared before either is moved from; equal paths leave the destination empty,
    // which means the file stays where it is.
    if (*new_path != *old_path) destination = std::move(*new_path);
    return Update{std::move(*old_path), std::move(hunks), std::move(destination), mode};
}

std::optional<Mode> mode_of(std::string_view text) {
    text = core::text::trim(text);
    if (text == "100755") return Mode::Executable;
    if (text == "100644") return Mode::Regular;
    return std::nullopt;
}

// Lines that may stand between file diffs: blank lines, command lines, separators, fences.
bool between_diffs(std::string_view line) {
    return core::text::is_blank(line) || line.starts_with("diff ") || line.starts_with("Index: ") ||
           line.starts_with("===") || line.starts_with("Only in ") || line.starts_with("```");
}

// A cursor over the lines. Each reading method expects position_ on the first line of its part and
// leaves it behind the last line it used. lines_ views the text given to parse, which must outlive
// the parser, while the returned operations own their strings.
class Parser {
  public:
    explicit Parser(std::vector<std::string_view> lines) : lines_(std::move(lines)) {}

    io::Result<std::vector<Operation>> operations();

  private:
    // Both lines are required, since a line starting with "--- " alone may just as well be a
    // removed line whose text starts with "-- ".
    bool headers_at(std::size_t i) const {
        return i + 1 < lines_.size() && lines_[i].starts_with("--- ") &&
               lines_[i + 1].starts_with("+++ ");
    }
    bool hunk_line_start(std::string_view line) const {
        return !line.empty() &&
               (line[0] == ' ' || line[0] == '+' || line[0] == '-' || line[0] == '\\');
    }

    io::Result<Operation> git_diff();
    io::Result<Operation> plain_diff();
    Paths file_header();
    io::Result<std::vector<Hunk>> hunks();
    io::Result<Hunk> hunk();
    bool empty_line_ends_hunk(std::size_t i) const;

    std::vector<std::string_view> lines_;
    std::size_t position_ = 0;
};

io::Result<std::vector<Operation>> Parser::operations() {
    std::vector<Operation> operations;
    // Each branch moves the cursor forward or leaves the loop, so it ends. "diff --git " is tested
    // first, because git_diff reads the "---" and "+++" lines below it itself.
    while (position_ < lines_.size()) {
        auto line = lines_[position_];
        if (line.starts_with("diff --git ")) {
            operations.push_back(TRY(git_diff()));
        } else if (headers_at(position_)) {
            operations.push_back(TRY(plain_diff()));
        } else if (line.starts_with("@@")) {
            return fail(
                fmt::format("the hunk at line {} of the patch has no `--- old path` and "
                            "`+++ new path` headers before it",
                            position_ + 1));
        } else if (line == "-- ") {
            // A mail's signature: nothing after it belongs to the patch.
            if (!operations.empty()) break;
            ++position_;
        } else {
            // Before the first diff anything goes: a commit message, mail headers.
            if (!operations.empty() && !between_diffs(line)) {
                return fail(
                    fmt::format("line {} of the patch, `{}`, is not part of a hunk; every "
                                "hunk line starts with a space, `-`, or `+`",
                                position_ + 1, line));
            }
            ++position_;
        }
    }
    return operations;
}

io::Result<Operation> Parser::git_diff() {
    std::size_t number = position_ + 1;
    std::optional<std::string> old_path;
    std::optional<std::string> new_path;
    Prefixes prefixes;
    // The 11 characters skipped are "diff --git ". When the names cannot be told apart, both paths
    // stay unset and the lines below may still set them.
    if (auto paths = git_paths(lines_[position_].substr(11))) {
        auto old_prefix = git_prefix(paths->first);
        auto new_prefix = git_prefix(paths->second);
        // Equal prefixes are taken for names of a diff made without prefixes.
        if (old_prefix && new_prefix && *old_prefix != *new_prefix) {
            // The prefixes are copied into strings, since the views point into the very paths that
            // strip_prefixes shortens next.
            prefixes.emplace(*old_prefix, *new_prefix);
        }
        strip_prefixes(paths->first, paths->second, prefixes);
        old_path = std::move(paths->first);
        new_path = std::move(paths->second);
    }
    ++position_;

    Marker marker = Marker::None;
    std::optional<Mode> mode;
    // Reads the extended headers in whatever order they come and stops at the first line that is
    // none of them, usually "--- " or the next diff.
    for (; position_ < lines_.size(); ++position_) {
        auto line = lines_[position_];
        auto rest = [&](std::string_view start) { return line.substr(start.size()); };
        if (line.starts_with("new file mode ")) {
            marker = Marker::NewFile;
        } else if (line.starts_with("deleted file mode ")) {
            marker = Marker::DeletedFile;
        } else if (line.starts_with("new mode ")) {
            mode = mode_of(rest("new mode "));
        } else if (line.starts_with("rename from ")) {
            // Git writes the names on rename lines without a prefix, so they are taken as they are
            // and replace those of the first line.
            old_path = unquote(rest("rename from "));
        } else if (line.starts_with("rename to ")) {
            new_path = unquote(rest("rename to "));
        } else if (line.starts_with("copy from ") || line.starts_with("copy to ")) {
            return fail(fmt::format(
                "the diff at line {} of the patch copies a file, which fs_patch does not support",
                number));
        } else if (line.starts_with("Binary files ") || line == "GIT binary patch") {
            return fail(
                fmt::format("the diff at line {} of the patch changes a binary file, "
                            "which fs_patch does not support",
                            number));
        } else if (!line.starts_with("old mode ") && !line.starts_with("index ") &&
                   !line.starts_with("similarity index ") &&
                   !line.starts_with("dissimilarity index ")) {
            break;
        }
    }
    // The "---" and "+++" lines, when present, have the last word on the paths. An empty new file,
    // a pure rename or a mode change has none, and the paths found above remain.
    if (headers_at(position_)) {
        auto [old_header, new_header] = file_header();
        strip_prefixes(old_header, new_header, prefixes);
        old_path = std::move(old_header);
        new_path = std::move(new_header);
    }
    // The local variable hides the method of the same name, hence the explicit this.
    auto hunks = TRY(this->hunks());
    return operation(number, std::move(old_path), std::move(new_path), marker, std::move(hunks),
                     mode);
}

io::Result<Operation> Parser::plain_diff() {
    std::size_t number = position_ + 1;
    auto [old_path, new_path] = file_header();
    // Prefixes go only if both sides fit the pattern: "a/x" with "b/x" becomes "x" twice, and
    // "/dev/null" fits either side. With "a/x" on both sides, "a" is taken for a real directory
    // and kept.
    auto qualifies = [](const std::string& path, std::string_view prefix) {
        return path == "/dev/null" || path.starts_with(prefix);
    };
    if (qualifies(old_path, "a/") && qualifies(new_path, "b/")) {
        if (old_path.starts_with("a/")) old_path.erase(0, 2);
        if (new_path.starts_with("b/")) new_path.erase(0, 2);
    }
    auto hunks = TRY(this->hunks());
    return operation(number, std::move(old_path), std::move(new_path), Marker::None,
                     std::move(hunks), std::nullopt);
}

// Needs headers_at to hold for the cursor, as it reads two lines unchecked and skips the four
// characters of "--- " and "+++ ".
Paths Parser::file_header() {
    auto path = [](std::string_view line) {
        auto rest = line.substr(4);
        rest = rest.substr(0, rest.find('\t'));  // a time stamp follows a tab
        return unquote(core::text::trim_end(rest));
    };
    Paths paths{path(lines_[position_]), path(lines_[position_ + 1])};
    position_ += 2;
    return paths;
}

// May return an empty list without failing; whether a diff may do without hunks is for operation
// to decide.
io::Result<std::vector<Hunk>> Parser::hunks() {
    std::vector<Hunk> result;
    while (position_ < lines_.size() && lines_[position_].starts_with("@@")) {
        result.push_back(TRY(hunk()));
    }
    return result;
}

// Whether an empty line after the hunk's counts are met ends it: the lines after it (other
// empty ones aside) do not go on with hunk lines.
bool Parser::empty_line_ends_hunk(std::size_t i) const {
    std::size_t next = i + 1;
    while (next < lines_.size() && lines_[next].empty())
        ++next;
    // Only empty lines are left, so they are the tail of the patch and not content of the file.
    if (next == lines_.size()) return true;
    return !hunk_line_start(lines_[next]) || headers_at(next) || lines_[next] == "-- ";
}

io::Result<Hunk> Parser::hunk() {
    std::size_t header = position_;
    std::string_view ranges = lines_[position_];
    // From "@@ -12,3 +12,4 @@ name" this leaves " -12,3 +12,4 ", whose words are the two ranges.
    // The text behind the second "@@" is dropped.
    while (ranges.starts_with('@'))
        ranges.remove_prefix(1);
    ranges = ranges.substr(0, ranges.find("@@"));
    auto header_words = words(ranges);
    std::optional<Range> old_range;
    std::optional<Range> new_range;
    // An unreadable range is no error: old_start then stays empty, and the hunk has to be placed
    // by its lines alone.
    if (!header_words.empty() && header_words[0].starts_with('-')) {
        old_range = range(header_words[0].substr(1));
    }
    if (header_words.size() > 1 && header_words[1].starts_with('+')) {
        new_range = range(header_words[1].substr(1));
    }
    ++position_;

    Hunk hunk;
    if (old_range) hunk.old_start = old_range->start;
    // Both counts are needed; with one missing, expects_more is false throughout and the hunk ends
    // by the look of its lines.
    bool counted = old_range && new_range;
    std::uint64_t old_seen = 0;
    std::uint64_t new_seen = 0;
    // The counts decide only the lines that could end the hunk as well as belong to it.
    auto expects_more = [&] {
        return counted && (old_seen < old_range->count || new_seen < new_range->count);
    };
    // Records one line and moves on. An unchanged line counts for both sides, a removed one for
    // the old side and an added one for the new side.
    auto add = [&](Kind kind, std::string_view text) {
        hunk.lines.push_back(Line{kind, std::string(text)});
        if (kind != Kind::Added) ++old_seen;
        if (kind != Kind::Removed) ++new_seen;
        ++position_;
    };

    while (position_ < lines_.size()) {
        auto line = lines_[position_];
        if (headers_at(position_)) {
            // The next file's headers; but while the hunk still needs lines, a removed line
            // "-- …" unless another hunk or nothing follows the two.
            if (!expects_more() || position_ + 2 >= lines_.size() ||
                lines_[position_ + 2].starts_with("@@")) {
                break;
            }
            // Only the first hyphen is the marker: "--- x" removes the line "-- x". The "+++ "
            // line after it is read as an added line in the next round.
            add(Kind::Removed, line.substr(1));
            continue;
        }
        if (line.starts_with("@@") || line.starts_with("diff ")) break;
        // With the counts met this is a mail signature; while lines are still missing it is the
        // removed line "- ".
        if (line == "-- " && counted && !expects_more()) break;
        // An empty line stands for an unchanged empty line whose leading blank was lost. It ends
        // the hunk only when no more lines are expected and none follow.
        if (line.empty()) {
            if (!expects_more() && empty_line_ends_hunk(position_)) break;
            add(Kind::Unchanged, "");
            continue;
        }
        switch (line[0]) {
            // The note applies to the line before it: after an unchanged line both sides lack the
            // line feed, after a removed or added one just that side. It is not counted, and
            // before the first line it has no effect.
            case '\\':
                // "\ No newline at end of file" after the side's last line.
                if (!hunk.lines.empty()) {
                    auto last = hunk.lines.back().kind;
                    if (last != Kind::Added) hunk.old_no_newline = true;
                    if (last != Kind::Removed) hunk.new_no_newline = true;
                }
                ++position_;
                continue;
            case ' ':
                add(Kind::Unchanged, line.substr(1));
                continue;
            case '-':
                add(Kind::Removed, line.substr(1));
                continue;
            case '+':
                add(Kind::Added, line.substr(1));
                continue;
            // This break leaves only the switch, while the cases above continue the loop, so the
            // code below it sees just the lines that cannot belong to a hunk.
            default:
                break;
        }
        // With lines still missing, the foreign line is an error here. Otherwise the hunk ends in
        // front of it, and operations decides whether it may stand between diffs.
        if (expects_more()) {
            return fail(fmt::format(
                "line {} of the patch, `{}`, does not start with a space, `-`, or `+`, but the "
                "hunk at line {} expects more lines; unchanged lines start with a space, empty "
                "ones too",
                position_ + 1, line, header + 1));
        }
        break;
    }
    if (hunk.lines.empty()) {
        return fail(fmt::format("the hunk at line {} of the patch is empty", header + 1));
    }
    return hunk;
}

}  // namespace

// An empty list becomes an error here, so a successful result holds at least one operation. The
// other patch format is looked for only then, to give a more helpful message.
io::Result<std::vector<Operation>> parse(std::string_view text) {
    auto operations = TRY(Parser(split_lines(text)).operations());
    if (!operations.empty()) return operations;
    if (trim_start(text).starts_with("*** Begin Patch")) {
        return fail(
            "fs_patch takes a unified diff, as `diff -u` or `git diff` prints it, instead of a "
            "`*** Begin Patch` document");
    }
    return fail(
        "the patch contains no file diff; every file needs `--- old path` and `+++ new path` "
        "headers followed by `@@` hunks");
}

// Returns the first character and the slash behind it, as a view into the path: "a/x" gives "a/",
// while "src/x" gives nothing.
std::optional<std::string_view> git_prefix(std::string_view path) {
    if (path.empty()) return std::nullopt;
    // The first character may take several bytes.
    auto lead = static_cast<unsigned char>(path[0]);
    // The lead byte tells the length of a UTF-8 character: "é" starts with 0xC3 and takes 2 bytes,
    // so "é/x" has a prefix of 3 bytes. The size check below keeps the index in range.
    std::size_t length = lead < 0xC0 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    if (path.size() <= length || path[length] != '/') return std::nullopt;
    return path.substr(0, length + 1);
}

// Reads "12,3" as start 12 and count 3, and "12" as start 12 and count 1, since a diff leaves out
// a count of one. If either number is unreadable, the whole range is.
std::optional<Range> range(std::string_view text) {
    auto comma = text.find(',');
    auto start = core::text::unsigned_number(text.substr(0, comma));
    if (!start) return std::nullopt;
    if (comma == std::string_view::npos) return Range{*start, 1};
    auto count = core::text::unsigned_number(text.substr(comma + 1));
    if (!count) return std::nullopt;
    return Range{*start, *count};
}

// Decodes a name in git's C-style quotes and returns it with the text behind the closing quote. A
// missing quote at either end, a cut-off escape or a bad octal value gives nothing.
std::optional<std::pair<std::string, std::string_view>> quoted(std::string_view text) {
    if (!text.starts_with('"')) return std::nullopt;
    auto octal = [](char c) { return c >= '0' && c <= '7'; };
    std::string bytes;
    std::size_t i = 1;
    while (true) {
        if (i >= text.size()) return std::nullopt;  // no closing quote
        char c = text[i];
        if (c == '"') break;
        if (c != '\\') {
            bytes += c;
            ++i;
            continue;
        }
        if (i + 1 >= text.size()) return std::nullopt;
        char escaped = text[i + 1];
        if (octal(escaped)) {
            // An octal escape needs exactly three digits, and all of them must be within the text
            // before they are read.
            if (i + 3 >= text.size() || !octal(text[i + 2]) || !octal(text[i + 3])) {
                return std::nullopt;
            }
            // Each escape is one byte: \303 is 3 * 64 + 0 * 8 + 3 = 195, and with \251, which is
            // 169, it forms "é". Three digits can reach 511, so values above 255 are refused.
            int value = (escaped - '0') * 64 + (text[i + 2] - '0') * 8 + (text[i + 3] - '0');
            if (value > 255) return std::nullopt;
            bytes += static_cast<char>(value);
            i += 4;
            continue;
        }
        switch (escaped) {
            case 'a':
                bytes += '\a';
                break;
            case 'b':
                bytes += '\b';
                break;
            case 'f':
                bytes += '\f';
                break;
            case 'n':
                bytes += '\n';
                break;
            case 'r':
                bytes += '\r';
                break;
            case 't':
                bytes += '\t';
                break;
            case 'v':
                bytes += '\v';
                break;
            default:
                // A quote or a backslash stands for itself, and so does any other character
                // without a meaning above.
                bytes += escaped;
                break;
        }
        i += 2;
    }
    // The bytes are checked as UTF-8 only now, because one character may be spread over several
    // escapes.
    return std::pair{core::json::utf8::lossy(bytes), text.substr(i + 1)};
}

// Decodes only if the quotes enclose the whole text. With something behind the closing quote, or
// quotes that cannot be decoded, the text is returned as it stands, so this does not fail.
std::string unquote(std::string_view text) {
    auto name = quoted(text);
    if (name && name->second.empty()) return std::move(name->first);
    return std::string(text);
}

}  // namespace fs::patch::parse
