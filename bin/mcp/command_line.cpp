/*
 * Turns one line of text into a program and its arguments. parse first asks whether the whole text
 * is a file, as written or after "${" expansion, and only otherwise splits it into words. split is
 * a single pass over the characters with one pending word, and it gives an error instead of a
 * partial list when a quote or an escape is left open.
 */
#include "bin/mcp/command_line.hpp"

#include <system_error>

#include "core/text.hpp"
#include "extensions/mcp/config.hpp"

namespace korvel::mcp::command {

namespace {

namespace fs = std::filesystem;
using core::store::mcp::McpTransport;

constexpr std::string_view empty_command = "a stdio MCP server needs a non-empty command";

// The error code overload makes a path that cannot be examined count as no file instead of
// throwing. An absolute path ignores the folder.
bool is_file(const fs::path& path, const std::optional<fs::path>& cwd) {
    std::error_code error;
    const auto located = path.is_relative() && cwd ? *cwd / path : path;
    return fs::is_regular_file(located, error);
}

// With "${" in the text or the folder, the expanded program may name a file as a whole.
bool names_file_when_expanded(std::string_view text, const std::optional<fs::path>& cwd) {
    if (text.find("${") == std::string_view::npos &&
        !(cwd && cwd->string().find("${") != std::string::npos))
        return false;
    // The folder goes through the same expansion as the text, so the check below uses both
    // results; a failed expansion means no file.
    auto expanded =
        ::mcp::config::expanded(McpTransport{McpTransport::Stdio{std::string(text), {}, {}, cwd}});
    if (!expanded) return false;
    const auto& stdio = std::get<McpTransport::Stdio>(expanded->kind);
    return is_file(stdio.command, stdio.cwd);
}

// Escapes every "#" outside quotes, so that it never starts a comment.
std::string escape_comments(std::string_view text) {
    std::string result;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == '\\') {
            result += c;
            if (at + 1 < text.size()) result += text[++at];
        } else if (c == '\'') {
            const auto end = text.find('\'', at + 1);
            // An open quote is copied to the end of the text as it stands, and split then reports
            // it.
            const auto stop = end == std::string_view::npos ? text.size() : end + 1;
            result += text.substr(at, stop - at);
            at = stop - 1;
        } else if (c == '"') {
            result += c;
            for (++at; at < text.size(); ++at) {
                result += text[at];
                if (text[at] == '\\' && at + 1 < text.size())
                    result += text[++at];
                else if (text[at] == '"')
                    break;
            }
        } else {
            if (c == '#') result += '\\';
            result += c;
        }
    }
    return result;
}

}  // namespace

core::Result<std::vector<std::string>> split(std::string_view text) {
    const auto unmatched = [] {
        return core::fail("invalid MCP command line: unmatched quote or trailing escape");
    };
    std::vector<std::string> words;
    std::string word;
    // Tells an empty quoted word from no word: a '' b gives three words, the middle one empty,
    // while two spaces in a row add none.
    bool in_word = false;
    for (std::size_t at = 0; at < text.size(); ++at) {
        const char c = text[at];
        if (c == ' ' || c == '\t' || c == '\n') {
            if (in_word) words.push_back(std::move(word));
            // A moved-from string has an unspecified value, so it is cleared before reuse.
            word.clear();
            in_word = false;
        } else if (c == '\\') {
            if (at + 1 == text.size()) return unmatched();
            const char next = text[++at];
            // A backslash before a line break joins the lines and starts no word by itself.
            if (next == '\n') continue;
            word += next;
            in_word = true;
        } else if (c == '\'') {
            const auto end = text.find('\'', at + 1);
            if (end == std::string_view::npos) return unmatched();
            word += text.substr(at + 1, end - at - 1);
            at = end;
            in_word = true;
        } else if (c == '"') {
            bool closed = false;
            for (++at; at < text.size(); ++at) {
                const char inner = text[at];
                if (inner == '"') {
                    closed = true;
                    break;
                }
                if (inner != '\\') {
                    word += inner;
                    continue;
                }
                if (at + 1 == text.size()) return unmatched();
                const char next = text[++at];
                if (next == '\n') continue;
                // Within double quotes a backslash disappears only before these four characters
                // and a line break: "\$" gives $, but "\d" keeps both characters.
                if (next != '$' && next != '`' && next != '"' && next != '\\') word += '\\';
                word += next;
            }
            if (!closed) return unmatched();
            in_word = true;
        } else {
            word += c;
            in_word = true;
        }
    }
    if (in_word) words.push_back(std::move(word));
    return words;
}

core::Result<Parsed> parse(std::string_view text, const std::optional<fs::path>& cwd) {
    if (core::text::is_blank(text)) return core::fail(std::string(empty_command));
    // The text is returned unexpanded even when only its expanded form names a file.
    if (is_file(fs::path(std::string(text)), cwd) || names_file_when_expanded(text, cwd))
        return Parsed{std::string(text), {}};
    auto words = TRY(split(escape_comments(text)));
    // The first word can be missing or blank though the text is not: a lone '' gives one empty
    // word.
    if (words.empty() || core::text::is_blank(words.front()))
        return core::fail(std::string(empty_command));
    Parsed parsed{std::move(words.front()), {}};
    parsed.args.assign(std::make_move_iterator(words.begin() + 1),
                       std::make_move_iterator(words.end()));
    return parsed;
}

}  // namespace korvel::mcp::command
