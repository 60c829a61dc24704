// Fuzz target of the pattern readers of the file tools, one chosen by the input's first byte:
//  - globs (`fs_glob`, type and path filters): the first line is the pattern, the other lines
//    paths. A glob compiles or fails with "error parsing glob '…': …"; it keeps its pattern;
//    "\" and "/" separate names alike in paths; a set of the one glob matches what it matches;
//    a literal glob matches its own text.
//  - ignore files: the text up to the first NUL is an ignore file, the lines after it paths
//    (a final "/" marks a directory), matched by the rules of the file at the top or in a
//    folder; the first line is also matched as a wildcard pattern against each path, and a
//    pattern without wildcards matches exactly itself.
//  - `fs_grep`'s expressions: the second byte picks the options (ignoring case,
//    multi-line, literal), the first line is the pattern
//    and at most 256 bytes and 4 lines
//    after it the text searched. A pattern compiles or fails with a
//    message; the matching lines are ascending and within the text, and the search of the whole
//    text (where the expression offers one) finds the lines that searching each line finds;
//    matches lie within the subject (on character boundaries in valid text), an anchored search
//    starts at its start and is not empty; the listing of the lines keeps each line within its cut.
// Every search runs under the expressions' own bounds, so that the driver's 2 s per input
// catches a matcher that backtracks without end.

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "core/json/utf8.hpp"
#include "extensions/fs/src/gitignore.hpp"
#include "extensions/fs/src/glob.hpp"
#include "extensions/fs/src/regex.hpp"
#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools/grep_lines.hpp"

namespace {

using namespace fs;

[[noreturn]] void broken(std::string_view what, std::string_view input) {
    std::fprintf(stderr, "broken invariant: %.*s; the input: %.*s\n", static_cast<int>(what.size()),
                 what.data(), static_cast<int>(input.size()), input.data());
    std::abort();
}

std::vector<std::string_view> lines(std::string_view text) {
    std::vector<std::string_view> found;
    while (!text.empty()) {
        auto end = text.find('\n');
        found.push_back(text.substr(0, end));
        if (end == std::string_view::npos) break;
        text.remove_prefix(end + 1);
    }
    return found;
}

std::pair<std::string_view, std::string_view> first_line(std::string_view text) {
    auto end = text.find('\n');
    if (end == std::string_view::npos) return {text, {}};
    return {text.substr(0, end), text.substr(end + 1)};
}

std::size_t characters(std::string_view text) {
    std::size_t n = 0;
    for (unsigned char c : text)
        n += (c & 0xC0) != 0x80;
    return n;
}

bool is_boundary(std::string_view text, std::size_t at) {
    return at == 0 || at >= text.size() || (static_cast<unsigned char>(text[at]) & 0xC0) != 0x80;
}

// At most 256 bytes and 4 lines: a search that runs into its bound takes some 20 ms, and the
// searches of one input must stay well within the driver's 2 s.
std::string_view small(std::string_view text) {
    text = text.substr(0, 256);
    std::size_t at = 0;
    for (int line = 0; line < 4 && at != std::string_view::npos; ++line) {
        at = text.find('\n', at);
        if (at != std::string_view::npos) ++at;
    }
    return at == std::string_view::npos ? text : text.substr(0, at);
}

void globs(std::string_view input) {
    auto [pattern, rest] = first_line(input);
    auto glob = glob::Glob::compile(pattern);
    if (!glob) {
        if (!glob.error().message().starts_with("error parsing glob '"))
            broken("a glob's failure without its form", input);
        return;
    }
    if (glob->pattern() != pattern) broken("a glob that changed its pattern", input);
    glob::Set set;
    set.add(*glob);
    if (glob->form() == glob::Glob::Form::Literal && !glob->matches(glob->text()))
        broken("a literal glob that does not match its text", input);
    for (auto path : lines(rest)) {
        bool matched = glob->matches(path);
        std::string slashed(path);
        for (auto& c : slashed)
            if (c == '\\') c = '/';
        if (glob->matches(slashed) != matched)
            broken("\"\\\" and \"/\" separate names differently", input);
        if (set.matches(path) != matched) broken("a set of one glob differs from it", input);
    }
}

bool has_wildcards(std::string_view pattern) {
    return pattern.find_first_of("*?[\\") != std::string_view::npos;
}

void ignores(std::string_view input, std::uint8_t choice) {
    auto nul = input.find('\0');
    auto content = input.substr(0, nul);
    auto paths = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);
    auto rules = gitignore::Rules::parse(content, choice & 1 ? "sub/" : "");
    auto pattern = first_line(content).first;
    for (auto path : lines(paths)) {
        bool directory = path.ends_with('/');
        if (directory) path.remove_suffix(1);
        (void)rules.decide(path, directory);
        bool pathname = choice & 2;
        bool matched = gitignore::wildmatch(pattern, path, pathname);
        if (!has_wildcards(pattern) && pattern.find('\0') == std::string_view::npos &&
            matched != (pattern == path))
            broken("a pattern without wildcards that does not match exactly itself", input);
    }
    if (!has_wildcards(pattern) && pattern.find('\0') == std::string_view::npos &&
        !gitignore::wildmatch(pattern, pattern, true))
        broken("a pattern without wildcards that does not match itself", input);
}

void expressions(std::string_view input, std::uint8_t choice) {
    auto [pattern, text] = first_line(input);
    text = small(text);
    bool literal = choice & 8;
    regex::Options options{.ignore_case = (choice & 1) != 0, .multiline = (choice & 2) != 0};
    std::string source = literal ? regex::escape(pattern) : std::string(pattern);
    auto expression = tools::grep::Expression::compile(source, options, literal);
    if (!expression) {
        if (expression.error().message().empty()) broken("a failure without a message", input);
        // Tool parameters are JSON text, so a literal is valid UTF-8.
        if (literal && core::json::utf8::valid(pattern))
            broken("an escaped literal that does not compile", input);
        return;
    }

    // Matches of the plain expression from a few places (a search that runs into its bound
    // takes some 20 ms).
    const auto& line = expression->line();
    bool valid = core::json::utf8::valid(text);
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, text.size() / 2}) {
        if (from > text.size() || !is_boundary(text, from)) continue;
        for (auto mode : {regex::Regex::Mode::Leftmost, regex::Regex::Mode::NonEmptyAnchored}) {
            auto found = line.find(text, from, mode);
            if (!found) return;  // too expensive: the rest would be too
            if (!*found) continue;
            auto [start, end] = **found;
            if (start < from || start > end || end > text.size())
                broken("a match outside its subject", input);
            if (valid && (!is_boundary(text, start) || !is_boundary(text, end)))
                broken("a match inside a character", input);
            if (mode == regex::Regex::Mode::NonEmptyAnchored && (start != from || end == start))
                broken("an anchored match elsewhere or empty", input);
        }
    }

    auto matching = tools::grep::matching_lines(text, *expression);
    if (!matching) return;
    auto count = tools::grep::line_count(text);
    for (std::size_t i = 0; i < matching->size(); ++i) {
        if ((*matching)[i] >= count) broken("a matching line past the text's end", input);
        if (i > 0 && (*matching)[i] <= (*matching)[i - 1])
            broken("matching lines out of order", input);
    }
    if (expression->scan() && !expression->multiline()) {
        // What searching each line alone finds.
        std::vector<std::size_t> alone;
        auto split = text::split_lines(text);
        bool failed = false;
        for (std::size_t i = 0; i < split.size() && !failed; ++i) {
            auto found = line.find(split[i]);
            if (!found)
                failed = true;
            else if (*found)
                alone.push_back(i);
        }
        if (!failed && alone != *matching)
            broken("the whole text's search finds other lines than each line's", input);
    }

    auto split = text::split_lines(text);
    std::vector<std::string> entries;
    auto printed =
        tools::grep::print("f", split, *matching, 0, matching->size(), *expression, 1, entries);
    if (!printed) return;
    for (const auto& entry : entries) {
        if (characters(entry) > text::max_line_chars + 100)
            broken("a listed line past its cut", input);
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size < 2) return 0;
    std::string_view input(reinterpret_cast<const char*>(data + 2), size - 2);
    std::uint8_t choice = data[1];
    switch (data[0] % 3) {
        case 0:
            globs(input);
            break;
        case 1:
            ignores(input, choice);
            break;
        default:
            expressions(input, choice);
            break;
    }
    return 0;
}
