/*
 * Applies git's ignore rules to paths and finds the user's global ignore file. `Rules::parse`
 * turns the text of an ignore file into ordered patterns, and `Rules::decide` runs through them
 * from the last to the first until one matches an entry. Both kinds of pattern, those for names
 * and those for paths, end in the recursive `match`. `global_excludes_file` is separate from this:
 * it works from environment variables and git configuration files, and gives a path without
 * checking that a file is there.
 */
#include "extensions/fs/src/gitignore.hpp"

#include <algorithm>
#include <cctype>

#include "platform/env.hpp"
#include "platform/file_io.hpp"

namespace fs::gitignore {

namespace {

// The failures tell a star further up whether trying again is worthwhile. `NoMatch` means it may
// take one more byte and retry. `AbortAll` means no retry can help, because the text ran out or
// the pattern is malformed. `AbortToStarStar` means a single star met a "/", so only a star that
// may cross slashes can go on.
enum class Outcome { Match, NoMatch, AbortAll, AbortToStarStar };

// Bytes with a meaning of their own in a pattern; `match` can't search the text for them as
// literals.
bool is_special(char c) {
    return c == '*' || c == '?' || c == '[' || c == '\\';
}

// The ranges are plain ASCII and do not depend on the locale, so a byte above 0x7F belongs to no
// class.
bool in_class(std::string_view name, unsigned char c) {
    bool upper = c >= 'A' && c <= 'Z';
    bool lower = c >= 'a' && c <= 'z';
    bool digit = c >= '0' && c <= '9';
    bool punct = c >= 0x21 && c <= 0x7E && !upper && !lower && !digit;
    if (name == "alnum") return upper || lower || digit;
    if (name == "alpha") return upper || lower;
    if (name == "blank") return c == ' ' || c == '\t';
    if (name == "cntrl") return c < 0x20 || c == 0x7F;
    if (name == "digit") return digit;
    if (name == "graph") return c >= 0x21 && c <= 0x7E;
    if (name == "lower") return lower;
    if (name == "print") return c >= 0x20 && c <= 0x7E;
    if (name == "punct") return punct;
    if (name == "space") return c == ' ' || (c >= '\t' && c <= '\r');
    if (name == "upper") return upper;
    if (name == "xdigit") return digit || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    return false;
}

// `in_class` returns false for an unknown name as well as for a byte outside the class, and
// `match` must tell these apart. A name added to one list has to be added to the other.
bool is_class_name(std::string_view name) {
    for (std::string_view known : {"alnum", "alpha", "blank", "cntrl", "digit", "graph", "lower",
                                   "print", "punct", "space", "upper", "xdigit"}) {
        if (name == known) return true;
    }
    return false;
}

// Matches p[pi..] against t[ti..]; `start` is where this pattern began, for the rule that a
// `**` must follow a "/" or the start.
Outcome match(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti,
              bool pathname) {
    const std::size_t start = pi;
    // The pattern byte at i, 0 past the end (patterns hold no NUL).
    auto at = [&](std::size_t i) -> unsigned char {
        return i < p.size() ? static_cast<unsigned char>(p[i]) : 0;
    };
    // Each round uses up one pattern element and one text byte; `continue` inside the switch leads
    // to the two increments here.
    for (; pi < p.size(); ++pi, ++ti) {
        unsigned char pc = at(pi);
        // Once the text is used up, only a star can still match, since it may stand for nothing.
        if (ti >= t.size() && pc != '*') return Outcome::AbortAll;
        unsigned char tc = ti < t.size() ? static_cast<unsigned char>(t[ti]) : 0;
        switch (pc) {
            case '\\':
                // The escaped byte falls through to the literal comparison, so `\*` matches a real
                // star. A backslash at the very end of the pattern yields 0 here.
                pc = at(++pi);
                [[fallthrough]];
            default:
                if (tc != pc) return Outcome::NoMatch;
                continue;
            case '?':
                if (pathname && tc == '/') return Outcome::NoMatch;
                continue;
            case '*': {
                bool match_slash;
                if (at(pi + 1) == '*') {
                    std::size_t first = pi;
                    pi += 2;
                    // Further stars add nothing: `***` is treated as `**`.
                    while (at(pi) == '*')
                        ++pi;
                    if (!pathname) {
                        match_slash = true;
                    } else if ((first == start || p[first - 1] == '/') &&
                               (pi == p.size() || at(pi) == '/' ||
                                (at(pi) == '\\' && at(pi + 1) == '/'))) {
                        // "**/" may match no directory at all.
                        if (at(pi) == '/' && match(p, pi + 1, t, ti, pathname) == Outcome::Match) {
                            return Outcome::Match;
                        }
                        match_slash = true;
                    } else {
                        // A `**` that does not fill a whole path component, as in `a**b`, acts
                        // like a single star and stops at "/".
                        match_slash = false;
                    }
                } else {
                    ++pi;
                    match_slash = !pathname;
                }
                // A star at the end takes the rest of the text, but a single one may not reach
                // into a subdirectory: `*` rejects `b/c` when `pathname` is set.
                if (pi == p.size()) {
                    if (!match_slash && t.find('/', ti) != std::string_view::npos) {
                        return Outcome::NoMatch;
                    }
                    return Outcome::Match;
                }
                if (!match_slash && at(pi) == '/') {
                    // One "*" before "/" matches the rest of this name; the loop then matches
                    // the slashes.
                    auto slash = t.find('/', ti);
                    if (slash == std::string_view::npos) return Outcome::NoMatch;
                    ti = slash;
                    continue;
                }
                // Tries the rest of the pattern at each position the star can reach. For `*.o` and
                // `a.b.o`, the attempt at the first dot fails and the one at the second dot
                // matches.
                while (ti < t.size()) {
                    if (!is_special(p[pi])) {
                        // Skip ahead to the next place where the literal after the star fits.
                        char literal = p[pi];
                        while (ti < t.size() && (match_slash || t[ti] != '/') && t[ti] != literal) {
                            ++ti;
                        }
                        if (ti >= t.size() || t[ti] != literal) return Outcome::NoMatch;
                    }
                    Outcome rest = match(p, pi, t, ti, pathname);
                    if (rest != Outcome::NoMatch) {
                        // A match or `AbortAll` ends the search at once. `AbortToStarStar` is
                        // passed up by a single star, while a star that may cross slashes ignores
                        // it and moves on.
                        if (!match_slash || rest != Outcome::AbortToStarStar) return rest;
                    } else if (!match_slash && t[ti] == '/') {
                        return Outcome::AbortToStarStar;
                    }
                    ++ti;
                }
                return Outcome::AbortAll;
            }
            case '[': {
                pc = at(++pi);
                // Both `^` and `!` negate the class when they come first.
                if (pc == '^') pc = '!';
                bool negated = pc == '!';
                if (negated) pc = at(++pi);
                unsigned char previous = 0;
                bool matched = false;
                // The body runs before the test for `]`, so a `]` in first place is a member:
                // `[]a]` matches `]` or `a`.
                do {
                    // The pattern ended before the class was closed, so it can match nothing.
                    if (!pc) return Outcome::AbortAll;
                    if (pc == '\\') {
                        pc = at(++pi);
                        if (!pc) return Outcome::AbortAll;
                        if (tc == pc) matched = true;
                    } else if (pc == '-' && previous && at(pi + 1) && at(pi + 1) != ']') {
                        pc = at(++pi);
                        if (pc == '\\') {
                            pc = at(++pi);
                            if (!pc) return Outcome::AbortAll;
                        }
                        if (tc <= pc && tc >= previous) matched = true;
                        pc = 0;  // a range cannot start another range
                    } else if (pc == '[' && at(pi + 1) == ':') {
                        std::size_t name_start = pi + 2;
                        pi = name_start;
                        while ((pc = at(pi)) && pc != ']')
                            ++pi;
                        if (!pc) return Outcome::AbortAll;
                        if (pi < name_start + 1 || p[pi - 1] != ':') {
                            // Not "[:name:]": an ordinary "[" inside the class.
                            pi = name_start - 2;
                            pc = '[';
                            if (tc == pc) matched = true;
                            continue;
                        }
                        // Leaves out the closing `:`. In `[[:digit:]]` the name starts at index 3
                        // and `pi` stops at 9, so the length is 9 - 3 - 1 = 5.
                        auto name = p.substr(name_start, pi - name_start - 1);
                        if (!is_class_name(name)) return Outcome::AbortAll;
                        if (in_class(name, tc)) matched = true;
                        // Cleared so that a named class can't serve as the start of a range.
                        pc = 0;
                    } else if (tc == pc) {
                        matched = true;
                    }
                } while (previous = pc, (pc = at(++pi)) != ']');
                // Being found in a negated class and being absent from a plain one are both
                // failures. With `pathname` no class matches "/", not even a negated one such as
                // `[!a]`.
                if (matched == negated || (pathname && tc == '/')) return Outcome::NoMatch;
                continue;
            }
        }
    }
    // The pattern is used up, so it matches only if the text is too.
    return ti < t.size() ? Outcome::NoMatch : Outcome::Match;
}

// git drops trailing blanks unless a backslash escapes them.
std::string_view trim_trailing_spaces(std::string_view line) {
    // Where the current run of unescaped spaces began. In `foo` followed by a backslash and two
    // spaces, the first space is skipped as escaped and the run starts at the second, so just that
    // one is cut. A tab ends the run and stays.
    std::optional<std::size_t> last_space;
    for (std::size_t i = 0; i < line.size(); ++i) {
        if (line[i] == ' ') {
            if (!last_space) last_space = i;
        } else if (line[i] == '\\') {
            if (++i == line.size()) return line;
            last_space.reset();
        } else {
            last_space.reset();
        }
    }
    return last_space ? line.substr(0, *last_space) : line;
}

// A file that can't be opened or read counts as absent, so a missing configuration file is no
// error for the caller.
std::optional<std::string> read_file(const std::filesystem::path& path) {
    auto reader = platform::file_io::Reader::open(path);
    if (!reader || !*reader) return std::nullopt;
    auto content = (*reader)->read_all();
    if (!content) return std::nullopt;
    return std::move(*content);
}

// A variable set to nothing is treated as unset, so no path gets built from an empty folder name.
std::optional<std::filesystem::path> nonempty_env(const char* name) {
    auto value = platform::env::get(name);
    if (!value || value->empty()) return std::nullopt;
    return std::filesystem::path(*value);
}

// The `core.excludesFile` value of one git configuration file, if it sets one.
std::optional<std::string> excludes_file_setting(std::string_view config) {
    // Overwritten by each later setting, so the last one in the file wins.
    std::optional<std::string> result;
    bool in_core = false;
    std::size_t pos = 0;
    while (pos < config.size()) {
        auto end = config.find('\n', pos);
        if (end == std::string_view::npos) end = config.size();
        std::string_view line = config.substr(pos, end - pos);
        pos = end + 1;

        auto skip_blanks = [&] {
            while (!line.empty() &&
                   (line.front() == ' ' || line.front() == '\t' || line.front() == '\r')) {
                line.remove_prefix(1);
            }
        };
        skip_blanks();
        if (!line.empty() && line.front() == '[') {
            auto close = line.find(']');
            if (close == std::string_view::npos) continue;
            std::string section;
            // Section and key names are lowered because git ignores their case. A section with a
            // subsection, such as `[core "x"]`, keeps the extra text and so differs from `core`.
            for (char c : line.substr(1, close - 1)) {
                section += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
            }
            in_core = section == "core";
            // The rest of the line is still examined, because a key may follow its header
            // directly, as in `[core] excludesFile = x`.
            line.remove_prefix(close + 1);
            skip_blanks();
        }
        if (!in_core || line.empty() || line.front() == '#' || line.front() == ';') continue;

        std::size_t key_end = 0;
        while (key_end < line.size() &&
               (std::isalnum(static_cast<unsigned char>(line[key_end])) || line[key_end] == '-')) {
            ++key_end;
        }
        std::string key;
        for (char c : line.substr(0, key_end)) {
            key += static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        line.remove_prefix(key_end);
        skip_blanks();
        // Other keys are skipped, and so is this one when it stands without "=".
        if (key != "excludesfile" || line.empty() || line.front() != '=') continue;
        line.remove_prefix(1);
        skip_blanks();

        // The value: quotes group, backslashes escape, "#" or ";" outside quotes end it, and
        // blanks at its end are dropped unless quoted.
        std::string value;
        // The length of `value` up to the last byte that must stay. For `a b  # note` the value
        // grows to five bytes while `keep` stays at 3, which leaves `a b`.
        std::size_t keep = 0;
        bool quoted = false;
        for (std::size_t i = 0; i < line.size(); ++i) {
            char c = line[i];
            // A carriage return ends the value, so files with CRLF line ends give the same result.
            if (c == '\r') break;
            if (c == '"') {
                quoted = !quoted;
                // Blanks before an opening quote lie inside the value and must stay, and so must
                // those just before a closing one.
                keep = value.size();
            } else if (c == '\\' && i + 1 < line.size()) {
                char next = line[++i];
                value += next == 'n' ? '\n' : next == 't' ? '\t' : next == 'b' ? '\b' : next;
                keep = value.size();
            } else if (!quoted && (c == '#' || c == ';')) {
                break;
            } else {
                value += c;
                if (quoted || (c != ' ' && c != '\t')) keep = value.size();
            }
        }
        value.resize(keep);
        result = std::move(value);
    }
    return result;
}

// git compares the part before the first wildcard literally and matches only the rest, so a
// "**" right after that part counts as if it began the pattern.
bool matches_path(std::string_view glob, std::string_view path) {
    std::size_t prefix = std::min(glob.find_first_of("*?[\\"), glob.size());
    if (prefix > path.size() || glob.substr(0, prefix) != path.substr(0, prefix)) return false;
    glob.remove_prefix(prefix);
    path.remove_prefix(prefix);
    // Without a wildcard the path must be equal: `src/gen` does not match `src/gen/x`.
    if (glob.empty()) return path.empty();
    return match(glob, 0, path, 0, true) == Outcome::Match;
}

}  // namespace

bool wildmatch(std::string_view pattern, std::string_view text, bool pathname) {
    return match(pattern, 0, text, 0, pathname) == Outcome::Match;
}

// `base` is stored as given, and `decide` later cuts it off as plain text: with `src/`, the path
// `src/a/b` is judged as `a/b`.
Rules Rules::parse(std::string_view content, std::string base) {
    Rules rules;
    rules.base_ = std::move(base);
    // A UTF-8 byte order mark would otherwise become part of the first pattern.
    if (content.starts_with("\xEF\xBB\xBF")) content.remove_prefix(3);
    std::size_t pos = 0;
    while (pos < content.size()) {
        auto end = content.find('\n', pos);
        if (end == std::string_view::npos) end = content.size();
        std::string_view line = content.substr(pos, end - pos);
        pos = end + 1;
        if (line.empty() || line.front() == '#') continue;
        if (line.back() == '\r') line.remove_suffix(1);
        line = trim_trailing_spaces(line);

        Pattern pattern;
        // The order of these steps matters: the "!" goes first, then the final "/", so `!build/`
        // becomes the glob `build`, both negated and limited to directories.
        if (!line.empty() && line.front() == '!') {
            pattern.negated = true;
            line.remove_prefix(1);
        }
        if (!line.empty() && line.back() == '/') {
            pattern.directory_only = true;
            line.remove_suffix(1);
        }
        // Lines such as `/` or `!` have nothing left to match and are dropped.
        if (line.empty()) continue;
        // Tested after the final "/" is gone and before a leading one is removed. So `build/`
        // matches the name at any depth, while `/build` counts as a path and is tied to `base`.
        pattern.basename = line.find('/') == std::string_view::npos;
        if (!pattern.basename && line.front() == '/') line.remove_prefix(1);
        pattern.glob = std::string(line);
        rules.patterns_.push_back(std::move(pattern));
    }
    return rules;
}

// Judges the entry alone and not the directories above it: with `build/`, the file `build/x` gets
// no verdict. An empty result means that no pattern matched, which differs from `Included`, where
// a negated pattern did.
std::optional<Rules::Verdict> Rules::decide(std::string_view path, bool is_directory) const {
    if (!path.starts_with(base_)) return std::nullopt;
    std::string_view below = path.substr(base_.size());
    // Without a "/" `rfind` gives `npos`, and adding 1 wraps to 0, so the whole text is the name.
    std::string_view name = below.substr(below.rfind('/') + 1);
    // The last matching pattern decides, hence the reverse order. After `*.log` and `!keep.log`,
    // `keep.log` is included and `a.log` ignored.
    for (auto pattern = patterns_.rbegin(); pattern != patterns_.rend(); ++pattern) {
        if (pattern->directory_only && !is_directory) continue;
        bool matched = pattern->basename ? wildmatch(pattern->glob, name, false)
                                         : matches_path(pattern->glob, below);
        if (matched) return pattern->negated ? Verdict::Included : Verdict::Ignored;
    }
    return std::nullopt;
}

std::optional<std::filesystem::path> global_excludes_file() {
    auto home = nonempty_env("HOME");
    auto xdg = nonempty_env("XDG_CONFIG_HOME");
    std::optional<std::filesystem::path> config_folder = xdg    ? xdg
                                                         : home ? std::optional(*home / ".config")
                                                                : std::nullopt;

    // git reads the XDG file first and ~/.gitconfig after it, so the latter wins.
    std::vector<std::filesystem::path> configs;
    // This variable replaces both usual configuration files instead of adding to them.
    if (auto global = nonempty_env("GIT_CONFIG_GLOBAL")) {
        configs.push_back(*global);
    } else {
        if (config_folder) configs.push_back(*config_folder / "git" / "config");
        if (home) configs.push_back(*home / ".gitconfig");
    }
    std::optional<std::string> setting;
    for (const auto& config : configs) {
        if (auto content = read_file(config)) {
            // A file without the setting leaves the earlier value in place.
            if (auto value = excludes_file_setting(*content)) setting = std::move(value);
        }
    }
    if (setting && !setting->empty()) {
        // Both characters of `~/` are cut, because joining a path that starts with "/" would
        // replace the home folder. Other forms such as `~name` are returned unexpanded.
        if (setting->starts_with("~/") && home) return *home / setting->substr(2);
        return std::filesystem::path(*setting);
    }
    // git's default place for the file when no setting names another.
    if (config_folder) return *config_folder / "git" / "ignore";
    return std::nullopt;
}

}  // namespace fs::gitignore
