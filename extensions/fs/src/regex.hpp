#pragma once

#include <cstddef>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "extensions/fs/src/io.hpp"

// Regular expressions on PCRE2 for patterns that the model sends: UTF-8 with Unicode
// properties, CR, LF and CRLF as line breaks, compiled to machine code where the platform
// allows it, and every search bounded in steps and memory.
namespace fs::regex {

struct Options {
    bool ignore_case = false;
    // `^` and `$` at every line's ends, and `.` across line breaks too.
    bool multiline = false;
    // Only `^` and `$` at every line's ends.
    bool line_anchors = false;
};

struct Match {
    std::size_t start = 0;  // byte offsets, the end excluded
    std::size_t end = 0;
};

// Why a search gave no answer.
enum class Failure {
    TooExpensive,  // it ran into the bound on steps or memory
    Other,
};

// A compiled expression with its own match state: one thread at a time searches with it.
class Regex {
  public:
    // Fails with the engine's message and the offset it refers to.
    static io::Result<Regex> compile(std::string_view pattern, Options options);

    Regex(Regex&&) noexcept;
    Regex& operator=(Regex&&) noexcept;
    ~Regex();

    enum class Mode {
        Leftmost,          // the leftmost match that starts at `from` or later
        NonEmptyAnchored,  // a match that starts exactly at `from` and is not empty
    };
    // A match in `subject` (`from` at a character boundary; invalid UTF-8 is matched by
    // nothing); assertions see the whole subject.
    std::expected<std::optional<Match>, Failure> find(std::string_view subject,
                                                      std::size_t from = 0,
                                                      Mode mode = Mode::Leftmost) const;

  private:
    struct State;
    explicit Regex(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

// Whether the text holds a character with the Unicode property Alphabetic (every ASCII letter
// among them).
bool has_alphabetic(std::string_view text);

// The text with every character that is special in a pattern escaped, so that it matches
// exactly itself.
std::string escape(std::string_view text);

}  // namespace fs::regex
