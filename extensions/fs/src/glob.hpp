#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "extensions/fs/src/io.hpp"

// Glob patterns over paths with "/" between names: `?` and `*` never match "/", a `**`
// component matches any number of directories, `[...]` (negated by "!" or "^") matches one
// character, `{a,b}` matches either alternative (empty alternatives are dropped, groups do not
// nest). "\" is a separator, not an escape. Matching is case-sensitive and counts characters.
namespace fs::glob {

class Glob {
  public:
    // Fails with "error parsing glob '{}': {}" and the reason.
    static io::Result<Glob> compile(std::string_view pattern);

    const std::string& pattern() const { return pattern_; }

    // `path` with "/" (or "\") between names.
    bool matches(std::string_view path) const;

    // The common forms, which match without running the program.
    enum class Form : std::uint8_t {
        Literal,     // plain characters: `text` is the whole path
        Suffix,      // `*` and plain characters without "/": a name ending in `text`
        NameSuffix,  // `**/` before a Suffix: a path whose last name ends in `text`
        Program,
    };
    Form form() const { return form_; }
    const std::string& text() const { return text_; }

    // One step of the compiled matcher.
    struct Instruction {
        enum class Op : std::uint8_t { Char, AnyButSeparator, Any, Class, Split, Jump, Match };
        Op op = Op::Match;
        char32_t c = 0;       // Char
        std::uint32_t x = 0;  // Split, Jump: the next step; Class: the class
        std::uint32_t y = 0;  // Split: the other next step
    };
    struct Class {
        bool negated = false;
        std::vector<std::pair<char32_t, char32_t>> ranges;
    };

  private:
    bool run(std::string_view path) const;

    std::string pattern_;  // as given
    Form form_ = Form::Program;
    std::string text_;
    std::vector<Instruction> program_;
    std::vector<Class> classes_;
};

// Several globs, of which a path must match any. Plain names and `*.ext` globs are looked up
// instead of tried one by one.
class Set {
  public:
    void add(Glob glob);
    bool empty() const { return count_ == 0; }
    bool matches(std::string_view path) const;

  private:
    std::size_t count_ = 0;
    std::unordered_set<std::string> literals_;
    std::unordered_set<std::string> suffixes_;  // of Suffix globs
    std::vector<Glob> others_;
};

}  // namespace fs::glob
