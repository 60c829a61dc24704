// Compiles patterns with PCRE2 and searches text with them. `compile` builds a `State` with the
// code, the search limits, the match data and, where machine code was made, its stack; `find` runs
// on that state and turns the library's return code into a match, no match or a `Failure`.
// Although `find` is const, it writes into the shared match data, which is why searches on one
// `Regex` must not overlap. The macro has to stand before the PCRE2 header, where it selects the
// 8-bit functions.
#define PCRE2_CODE_UNIT_WIDTH 8
#include "extensions/fs/src/regex.hpp"

#include <pcre2.h>

#include <cstdlib>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "extensions/fs/src/text.hpp"

namespace fs::regex {

namespace {

// Bounds on one search: backtracking steps (PCRE2's default), the interpreter's heap and the
// machine code's stack.
constexpr std::uint32_t match_limit = 10'000'000;
// PCRE2 takes this limit in KiB, so 64 * 1024 is 64 MiB; the stack sizes below are in bytes.
constexpr std::uint32_t heap_limit_kib = 64 * 1024;
constexpr std::size_t jit_stack_start = 32 * 1024;
constexpr std::size_t jit_stack_max = 8 * 1024 * 1024;

// PCRE2 objects must go back through the library's own free functions, not `delete`. `unique_ptr`
// skips the deleter for null, so an object that was never created needs no special case.
struct CodeFree {
    void operator()(pcre2_code* code) const { pcre2_code_free(code); }
};
struct DataFree {
    void operator()(pcre2_match_data* data) const { pcre2_match_data_free(data); }
};
struct MatchContextFree {
    void operator()(pcre2_match_context* context) const { pcre2_match_context_free(context); }
};
struct CompileContextFree {
    void operator()(pcre2_compile_context* context) const { pcre2_compile_context_free(context); }
};
struct JitStackFree {
    void operator()(pcre2_jit_stack* stack) const { pcre2_jit_stack_free(stack); }
};

// The library returns a negative length for a code it does not know; the number itself is then the
// message.
std::string message(int code) {
    PCRE2_UCHAR buffer[256];
    int length = pcre2_get_error_message(code, buffer, sizeof buffer);
    if (length < 0) return fmt::format("error {}", code);
    return std::string(reinterpret_cast<const char*>(buffer), static_cast<std::size_t>(length));
}

}  // namespace

// What one expression needs to search. The context keeps a raw pointer to the stack, so both live
// here together; moving a `Regex` moves only the pointer to this state and leaves these links
// intact.
struct Regex::State {
    std::unique_ptr<pcre2_code, CodeFree> code;
    std::unique_ptr<pcre2_match_context, MatchContextFree> context;
    std::unique_ptr<pcre2_jit_stack, JitStackFree> stack;
    std::unique_ptr<pcre2_match_data, DataFree> data;
    bool jit = false;
};

// These members are defined here because `State` is complete only in this file, and `unique_ptr`
// needs the whole type to destroy it. A moved-from `Regex` has a null state and must not be
// searched.
Regex::Regex(std::unique_ptr<State> state) : state_(std::move(state)) {}
Regex::Regex(Regex&&) noexcept = default;
Regex& Regex::operator=(Regex&&) noexcept = default;
Regex::~Regex() = default;

io::Result<Regex> Regex::compile(std::string_view pattern, Options options) {
    std::unique_ptr<pcre2_compile_context, CompileContextFree> compile_context(
        pcre2_compile_context_create(nullptr));
    pcre2_set_newline(compile_context.get(), PCRE2_NEWLINE_ANYCRLF);
    // `\C` could end a match inside a character, which no caller can use. A subject that is not
    // valid UTF-8 is searched safely: no match covers an invalid sequence.
    std::uint32_t flags = PCRE2_UTF | PCRE2_UCP | PCRE2_NEVER_BACKSLASH_C | PCRE2_MATCH_INVALID_UTF;
    if (options.ignore_case) flags |= PCRE2_CASELESS;
    // With "a\nb", `^b` matches under either option, but `a.b` only under `multiline`, which adds
    // DOTALL. Setting both options is the same as setting `multiline`.
    if (options.multiline) flags |= PCRE2_MULTILINE | PCRE2_DOTALL;
    if (options.line_anchors) flags |= PCRE2_MULTILINE;
    int error = 0;
    PCRE2_SIZE offset = 0;
    std::unique_ptr<pcre2_code, CodeFree> code(
        pcre2_compile(reinterpret_cast<PCRE2_SPTR>(pattern.data()), pattern.size(), flags, &error,
                      &offset, compile_context.get()));
    if (!code) {
        return std::unexpected(
            text::invalid_input(fmt::format("{} at offset {}", message(error), offset)));
    }
    auto state = std::make_unique<State>();
    // Failing to make machine code is no error: the interpreter runs the same pattern, and no
    // stack is created for it.
    state->jit = pcre2_jit_compile(code.get(), PCRE2_JIT_COMPLETE) == 0;
    state->context.reset(pcre2_match_context_create(nullptr));
    // The match limit applies to machine code as well, while the depth and heap limits bind only
    // the interpreter; machine code is held by the maximum size of its stack instead.
    pcre2_set_match_limit(state->context.get(), match_limit);
    pcre2_set_depth_limit(state->context.get(), match_limit);
    pcre2_set_heap_limit(state->context.get(), heap_limit_kib);
    if (state->jit) {
        state->stack.reset(pcre2_jit_stack_create(jit_stack_start, jit_stack_max, nullptr));
        pcre2_jit_stack_assign(state->context.get(), nullptr, state->stack.get());
    }
    // Sized for the pattern's capture groups, so a successful match cannot run out of room for its
    // offsets.
    state->data.reset(pcre2_match_data_create_from_pattern(code.get(), nullptr));
    state->code = std::move(code);
    return Regex(std::move(state));
}

std::expected<std::optional<Match>, Failure> Regex::find(std::string_view subject, std::size_t from,
                                                         Mode mode) const {
    std::uint32_t flags = PCRE2_NO_UTF_CHECK;
    // Only an empty match at `from` is ruled out, so the engine still tries longer ones. For `a*`
    // on "bab", `from` 1 gives 1 to 2, while `from` 2 gives no match.
    if (mode == Mode::NonEmptyAnchored) flags |= PCRE2_NOTEMPTY_ATSTART | PCRE2_ANCHORED;
    // An empty subject has no valid pointer of its own to give.
    const char* data = subject.empty() ? "" : subject.data();
    int rc = pcre2_match(state_->code.get(), reinterpret_cast<PCRE2_SPTR>(data), subject.size(),
                         from, flags, state_->data.get(), state_->context.get());
    if (rc == PCRE2_ERROR_NOMATCH) return std::nullopt;
    if (rc < 0) {
        switch (rc) {
            case PCRE2_ERROR_MATCHLIMIT:
            case PCRE2_ERROR_DEPTHLIMIT:
            case PCRE2_ERROR_HEAPLIMIT:
            case PCRE2_ERROR_JIT_STACKLIMIT:
            case PCRE2_ERROR_NOMEMORY:
                return std::unexpected(Failure::TooExpensive);
            default:
                return std::unexpected(Failure::Other);
        }
    }
    // The first pair holds the bounds of the whole match. The array belongs to the match data and
    // the next search overwrites it, so the offsets are copied into the result.
    const PCRE2_SIZE* vector = pcre2_get_ovector_pointer(state_->data.get());
    // Where `from` is inside an invalid sequence, PCRE2 goes on to the next valid character
    // despite the anchoring (and may find an empty match there): no match starts at `from`.
    if (mode == Mode::NonEmptyAnchored && (vector[0] != from || vector[1] == from))
        return std::nullopt;
    return Match{vector[0], vector[1]};
}

// Invalid bytes become U+FFFD first, which is not alphabetic and so never counts. A search that
// fails also gives false.
bool has_alphabetic(std::string_view text) {
    auto letters = Regex::compile("\\p{Alphabetic}", {});
    if (!letters) std::abort();  // a fixed pattern that compiles
    auto subject = core::json::utf8::lossy(text);
    auto found = letters->find(subject);
    return found && found->has_value();
}

// Turns "a.b(c)" into "a\.b\(c\)". The escaped characters are all ASCII, so multi-byte characters
// pass through whole. A hyphen is left alone, as it is special only inside brackets: the result is
// not meant for use within a character class.
std::string escape(std::string_view text) {
    std::string result;
    result.reserve(text.size());
    for (char c : text) {
        switch (c) {
            case '\\':
            case '^':
            case '$':
            case '.':
            case '|':
            case '?':
            case '*':
            case '+':
            case '(':
            case ')':
            case '[':
            case ']':
            case '{':
            case '}':
                result.push_back('\\');
                break;
            default:
                break;
        }
        result.push_back(c);
    }
    return result;
}

}  // namespace fs::regex
