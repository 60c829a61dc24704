/*
 * Turns a glob pattern into a matcher and tests paths against it. Parser splits the pattern into
 * tokens, Emitter lowers the tokens to a program of steps, and Glob::run simulates that program
 * over a path by tracking the set of reachable steps instead of backtracking. Glob::compile also
 * recognises three simple shapes, which Glob::matches answers with plain string comparisons. Set
 * keeps globs of the first two shapes in hash sets and asks the others one after another. Patterns
 * and paths both have "\" turned into "/" before they are compared.
 */
#include "extensions/fs/src/glob.hpp"

#include <algorithm>
#include <optional>
#include <variant>

#include <fmt/format.h>

#include "core/json/utf8.hpp"
#include "extensions/fs/src/text.hpp"

namespace fs::glob {

namespace {

using Instruction = Glob::Instruction;
using Op = Instruction::Op;

// Bytes that are not UTF-8 stand for themselves above the last code point, so that they match
// nothing but a negated class, `?` and `*`.
constexpr char32_t invalid_base = 0x110000;

// The character at `i`, and the position after it.
std::pair<char32_t, std::size_t> decode(std::string_view text, std::size_t i) {
    auto byte = [&](std::size_t at) { return static_cast<unsigned char>(text[at]); };
    unsigned char lead = byte(i);
    if (lead < 0x80) return {lead, i + 1};
    // The lead byte gives the length of the sequence; 0 marks a continuation byte (0x80 to 0xBF),
    // which cannot start a character.
    std::size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 0;
    if (length == 0 || i + length > text.size() ||
        !core::json::utf8::valid(text.substr(i, length))) {
        // Only one byte is consumed here, so decoding advances even on broken input and picks up
        // again at the very next byte. A lone 0xFF becomes 0x1100FF, which utf8() can turn back
        // into the same byte.
        return {invalid_base + lead, i + 1};
    }
    // The shift leaves just the payload bits of the lead byte: 0x1F, 0x0F or 0x07 for lengths 2, 3
    // and 4. For C3 A9 this gives 3, and the loop makes (3 << 6) | 0x29 = 0xE9.
    char32_t c = lead & (0x7F >> length);
    for (std::size_t k = 1; k < length; ++k)
        c = (c << 6) | (byte(i + k) & 0x3F);
    return {c, i + length};
}

std::u32string characters(std::string_view text) {
    std::u32string result;
    for (std::size_t i = 0; i < text.size();) {
        auto [c, next] = decode(text, i);
        result.push_back(c);
        i = next;
    }
    return result;
}

// The inverse of decode: U+20AC becomes E2 82 AC, and a value from invalid_base upwards becomes
// its single raw byte again. Literal texts built with it can therefore be compared with a path
// byte by byte.
std::string utf8(char32_t c) {
    std::string out;
    if (c >= invalid_base) {
        out.push_back(static_cast<char>(c - invalid_base));
    } else if (c < 0x80) {
        out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (c >> 6)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
        out.push_back(static_cast<char>(0xE0 | (c >> 12)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
        out.push_back(static_cast<char>(0xF0 | (c >> 18)));
        out.push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
    return out;
}

// Declared ahead because a token holds lists of tokens; std::vector accepts the incomplete type as
// long as Token is complete before the vector's members are used.
struct Token;
using Tokens = std::vector<Token>;

struct Token {
    enum class Kind {
        Literal,
        Any,                  // ?
        ZeroOrMore,           // *
        RecursivePrefix,      // **/ at the start
        RecursiveSuffix,      // /** at the end
        RecursiveZeroOrMore,  // /**/ in the middle
        Class,
        Alternates,
    };
    Kind kind;
    // Set for Literal only; likewise cls belongs to Class and alternates to Alternates.
    char32_t c = 0;
    Glob::Class cls;
    std::vector<Tokens> alternates;
};

// The parser of the glob syntax, in the manner of the globset crate.
class Parser {
  public:
    explicit Parser(std::string_view pattern) : pattern_(pattern) {
        chars_ = characters(pattern);
        // This runs before any parsing, so a backslash inside "[...]" becomes a "/" as well, and
        // no later step has to consider backslashes.
        for (auto& c : chars_) {
            if (c == U'\\') c = U'/';
        }
        stack_.emplace_back();
    }

    // Works through the characters once and moves the result out of the stack at the end, so a
    // parser can be used for one call only. A bare "," outside a group is a literal; inside one it
    // starts the next alternative.
    io::Result<Tokens> parse() {
        while (auto c = bump()) {
            io::Result<void> step;
            switch (*c) {
                case U'?':
                    push(Token{Token::Kind::Any});
                    break;
                case U'*':
                    step = parse_star();
                    break;
                case U'[':
                    step = parse_class();
                    break;
                case U'{':
                    // The stack depth counts alternatives, not groups, so a second open group
                    // could not be told apart from further alternatives of the first.
                    if (stack_.size() > 1) return fail("nested alternate groups are not allowed");
                    stack_.emplace_back();
                    break;
                case U'}':
                    step = pop_alternates();
                    break;
                case U',':
                    if (stack_.size() > 1) {
                        stack_.emplace_back();
                    } else {
                        push(literal(U','));
                    }
                    break;
                default:
                    push(literal(*c));
            }
            if (!step) return std::unexpected(std::move(step).error());
        }
        if (stack_.size() > 1) {
            return fail("unclosed alternate group; missing '}' (maybe escape '{' with '[{]'?)");
        }
        return std::move(stack_.front());
    }

  private:
    static Token literal(char32_t c) {
        Token token{Token::Kind::Literal};
        token.c = c;
        return token;
    }

    // Past the end this returns nothing but still shifts cur_ into prev_. parse_star relies on
    // prev_ being the character just before the star that was read last.
    std::optional<char32_t> bump() {
        prev_ = cur_;
        cur_ = next_ < chars_.size() ? std::optional<char32_t>(chars_[next_++]) : std::nullopt;
        return cur_;
    }
    std::optional<char32_t> peek() const {
        return next_ < chars_.size() ? std::optional<char32_t>(chars_[next_]) : std::nullopt;
    }

    void push(Token token) { stack_.back().push_back(std::move(token)); }

    std::unexpected<io::Error> fail(std::string_view reason) const {
        return std::unexpected(
            text::invalid_input(fmt::format("error parsing glob '{}': {}", pattern_, reason)));
    }

    // Every list above the bottom one is an alternative of the open group. They are collected from
    // the top, so "{a,b}" is stored as b, a; the order has no influence on whether a path matches.
    io::Result<void> pop_alternates() {
        if (stack_.size() < 2) {
            return fail("unopened alternate group; missing '{' (maybe escape '}' with '[}]'?)");
        }
        Token token{Token::Kind::Alternates};
        while (stack_.size() >= 2) {
            token.alternates.push_back(std::move(stack_.back()));
            stack_.pop_back();
        }
        push(std::move(token));
        return {};
    }

    void push_two_stars() {
        push(Token{Token::Kind::ZeroOrMore});
        push(Token{Token::Kind::ZeroOrMore});
    }

    // `**` is recursive only as a whole path component; elsewhere it is two `*`.
    io::Result<void> parse_star() {
        // Saved now, because reading the second star overwrites prev_ with the first one.
        auto prev = prev_;
        if (peek() != U'*') {
            push(Token{Token::Kind::ZeroOrMore});
            return {};
        }
        bump();
        if (stack_.back().empty()) {
            if (peek() && *peek() != U'/') {
                push_two_stars();
            } else {
                push(Token{Token::Kind::RecursivePrefix});
                bump();
            }
            return {};
        }
        if (prev != U'/') {
            if (stack_.size() <= 1 || (prev != U',' && prev != U'{')) {
                push_two_stars();
                return {};
            }
        }
        bool suffix;
        auto next = peek();
        if (!next) {
            bump();
            suffix = true;
        } else if ((*next == U',' || *next == U'}') && stack_.size() >= 2) {
            // The "," or "}" is left unread, since parse() still has to end the alternative with
            // it.
            suffix = true;
        } else if (*next == U'/') {
            bump();
            suffix = false;
        } else {
            push_two_stars();
            return {};
        }
        Token last = std::move(stack_.back().back());
        stack_.back().pop_back();
        if (last.kind == Token::Kind::RecursivePrefix ||
            last.kind == Token::Kind::RecursiveSuffix) {
            push(std::move(last));
        } else {
            // The "/" before `**` belongs to the recursive token.
            push(Token{suffix ? Token::Kind::RecursiveSuffix : Token::Kind::RecursiveZeroOrMore});
        }
        return {};
    }

    io::Result<void> parse_class() {
        Token token{Token::Kind::Class};
        auto& ranges = token.cls.ranges;
        if (peek() == U'!' || peek() == U'^') {
            bump();
            token.cls.negated = true;
        }
        // A "]" or "-" in first place is an ordinary character, also after the negation sign:
        // "[]a]" accepts "]" and "a". Characters such as "{" and "," lose their meaning here
        // because this loop consumes them, which is why the error texts suggest "[{]".
        bool first = true;
        bool in_range = false;
        // Widens the last range to end at c. It needs a range to exist, which holds because
        // in_range is set only after the first character. "[a-c]" first stores (a, a) and then
        // turns it into (a, c); "[c-a]" fails.
        auto extend = [&](char32_t c) -> io::Result<void> {
            auto& range = ranges.back();
            range.second = c;
            if (range.second < range.first) {
                return fail(fmt::format("invalid range; '{}' > '{}'", utf8(range.first),
                                        utf8(range.second)));
            }
            return {};
        };
        while (true) {
            auto c = bump();
            if (!c) return fail("unclosed character class; missing ']'");
            if (*c == U']') {
                if (!first) break;
                ranges.emplace_back(U']', U']');
            } else if (*c == U'-') {
                if (first) {
                    ranges.emplace_back(U'-', U'-');
                } else if (in_range) {
                    TRY_VOID(extend(U'-'));
                    in_range = false;
                } else {
                    in_range = true;
                }
            } else {
                if (in_range) {
                    TRY_VOID(extend(*c));
                } else {
                    ranges.emplace_back(*c, *c);
                }
                in_range = false;
            }
            first = false;
        }
        // A "-" right before the closing "]" has no upper end and counts as itself, as in "[a-]".
        if (in_range) ranges.emplace_back(U'-', U'-');
        push(std::move(token));
        return {};
    }

    std::string_view pattern_;
    std::u32string chars_;
    std::size_t next_ = 0;
    std::optional<char32_t> prev_;
    std::optional<char32_t> cur_;
    std::vector<Tokens> stack_;
};

// Compiles tokens into steps of a Thompson automaton.
class Emitter {
  public:
    std::vector<Instruction> program;
    std::vector<Glob::Class> classes;

    void tokens(const Tokens& list) {
        for (const auto& token : list)
            emit(token);
    }

  private:
    std::uint32_t here() const { return static_cast<std::uint32_t>(program.size()); }
    // Returns an index, not a reference, because adding further steps may reallocate the vector.
    // Jump targets that are not known yet stay 0 until the caller patches them.
    std::uint32_t add(Op op) {
        program.push_back(Instruction{op});
        return here() - 1;
    }
    void character(char32_t c) { program[add(Op::Char)].c = c; }

    template <class Body>
    void star(Body body) {
        // With a one-step body placed at 0 the layout is: 0 Split to 1 or 3, 1 the body, 2 Jump to
        // 0. The split comes first, so zero repetitions are possible.
        auto split = add(Op::Split);
        body();
        program[add(Op::Jump)].x = split;
        program[split].x = split + 1;
        program[split].y = here();
    }
    template <class Body>
    void optional(Body body) {
        auto split = add(Op::Split);
        body();
        program[split].x = split + 1;
        program[split].y = here();
    }
    void any_path() {
        star([&] { add(Op::Any); });
    }

    void emit(const Token& token) {
        switch (token.kind) {
            case Token::Kind::Literal:
                character(token.c);
                break;
            case Token::Kind::Any:
                add(Op::AnyButSeparator);
                break;
            case Token::Kind::ZeroOrMore:
                star([&] { add(Op::AnyButSeparator); });
                break;
            case Token::Kind::RecursivePrefix: {
                // "" or "/" or anything that ends in "/"
                auto split = add(Op::Split);
                optional([&] { character(U'/'); });
                auto jump = add(Op::Jump);
                program[split].x = split + 1;
                program[split].y = here();
                any_path();
                character(U'/');
                program[jump].x = here();
                break;
            }
            case Token::Kind::RecursiveSuffix:
                character(U'/');
                any_path();
                break;
            case Token::Kind::RecursiveZeroOrMore:
                character(U'/');
                optional([&] {
                    any_path();
                    character(U'/');
                });
                break;
            case Token::Kind::Class:
                program[add(Op::Class)].x = static_cast<std::uint32_t>(classes.size());
                classes.push_back(token.cls);
                break;
            case Token::Kind::Alternates: {
                // Empty alternatives are skipped, so "{a,}" equals "a" and "x{}" matches "x".
                std::vector<const Tokens*> kept;
                for (const auto& alternative : token.alternates) {
                    if (!alternative.empty()) kept.push_back(&alternative);
                }
                std::vector<std::uint32_t> jumps;
                for (std::size_t i = 0; i < kept.size(); ++i) {
                    if (i + 1 == kept.size()) {
                        tokens(*kept[i]);
                        break;
                    }
                    // Each alternative but the last gets a split that leads into it or past it,
                    // and a jump to the common end. That end is known only after the last
                    // alternative, hence the list of jumps to patch.
                    auto split = add(Op::Split);
                    tokens(*kept[i]);
                    jumps.push_back(add(Op::Jump));
                    program[split].x = split + 1;
                    program[split].y = here();
                }
                for (auto jump : jumps)
                    program[jump].x = here();
                break;
            }
        }
    }
};

// Appends to text as it goes, so after a false result text may hold a partial prefix and the
// caller has to clear it.
bool all_literal(const Tokens& tokens, std::size_t from, std::string& text) {
    for (std::size_t i = from; i < tokens.size(); ++i) {
        if (tokens[i].kind != Token::Kind::Literal) return false;
        text += utf8(tokens[i].c);
    }
    return true;
}

bool in_class(const Glob::Class& cls, char32_t c) {
    bool found = std::any_of(cls.ranges.begin(), cls.ranges.end(), [&](const auto& range) {
        return range.first <= c && c <= range.second;
    });
    // Separators get no special treatment: "[!a]" accepts "/" too.
    return found != cls.negated;
}

// The path with "\" written as "/", or the path itself when it has none.
std::string_view normalized(std::string_view path, std::string& storage) {
    if (path.find('\\') == std::string_view::npos) return path;
    // The returned view points into storage, which must outlive it and stay unchanged while it is
    // in use.
    storage = path;
    std::replace(storage.begin(), storage.end(), '\\', '/');
    return storage;
}

std::string_view last_name(std::string_view path) {
    auto slash = path.rfind('/');
    return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace

io::Result<Glob> Glob::compile(std::string_view pattern) {
    auto tokens = TRY(Parser(pattern).parse());
    Glob glob;
    glob.pattern_ = pattern;
    Emitter emitter;
    using Kind = Token::Kind;
    std::string text;
    if (tokens.size() == 1 && tokens[0].kind == Kind::RecursivePrefix) {
        // `**` alone matches everything.
        emitter.program.push_back(Instruction{Op::Split, 0, 1, 3});
        emitter.program.push_back(Instruction{Op::Any});
        emitter.program.push_back(Instruction{Op::Jump, 0, 0});
    } else {
        if (all_literal(tokens, 0, text)) {
            glob.form_ = Form::Literal;
        } else if (text.clear(); !tokens.empty() && tokens[0].kind == Kind::ZeroOrMore &&
                                 all_literal(tokens, 1, text) && !text.contains('/')) {
            glob.form_ = Form::Suffix;
        } else if (text.clear(); tokens.size() >= 2 && tokens[0].kind == Kind::RecursivePrefix &&
                                 tokens[1].kind == Kind::ZeroOrMore &&
                                 all_literal(tokens, 2, text) && !text.contains('/')) {
            glob.form_ = Form::NameSuffix;
        }
        if (glob.form_ != Form::Program) glob.text_ = std::move(text);
        emitter.tokens(tokens);
    }
    // The program must end in Match: run() moves from a consuming step to the next index without a
    // bounds check.
    emitter.program.push_back(Instruction{Op::Match});
    glob.program_ = std::move(emitter.program);
    glob.classes_ = std::move(emitter.classes);
    return glob;
}

bool Glob::matches(std::string_view path) const {
    std::string storage;
    path = normalized(path, storage);
    switch (form_) {
        case Form::Literal:
            return path == text_;
        case Form::Suffix:
            // The star cannot cross a "/", so "*.txt" rejects "a/b.txt".
            return path.ends_with(text_) && !path.contains('/');
        case Form::NameSuffix:
            return last_name(path).ends_with(text_);
        case Form::Program:
            break;
    }
    return run(path);
}

bool Glob::run(std::string_view path) const {
    const auto size = program_.size();
    std::vector<std::uint32_t> current, next, stack;
    // marks holds the generation in which a step was last added. Each step enters a list at most
    // once per character, which bounds the work by path length times program size and ends loops
    // of splits and jumps.
    std::vector<std::size_t> marks(size, 0);
    std::size_t generation = 0;
    current.reserve(size);
    next.reserve(size);

    // Adds the step and everything it reaches without consuming a character.
    auto add = [&](std::vector<std::uint32_t>& list, std::uint32_t start) {
        stack.push_back(start);
        while (!stack.empty()) {
            auto pc = stack.back();
            stack.pop_back();
            if (marks[pc] == generation) continue;
            marks[pc] = generation;
            const auto& step = program_[pc];
            if (step.op == Op::Split) {
                stack.push_back(step.y);
                stack.push_back(step.x);
            } else if (step.op == Op::Jump) {
                stack.push_back(step.x);
            } else {
                list.push_back(pc);
            }
        }
    };

    // The marks start at 0, so the generation must be at least 1 before the first add, or step 0
    // would seem visited already.
    ++generation;
    add(current, 0);
    for (std::size_t i = 0; i < path.size() && !current.empty();) {
        auto [c, after] = decode(path, i);
        i = after;
        ++generation;
        next.clear();
        for (auto pc : current) {
            const auto& step = program_[pc];
            bool consumed = false;
            switch (step.op) {
                case Op::Char:
                    consumed = step.c == c;
                    break;
                case Op::AnyButSeparator:
                    consumed = c != U'/';
                    break;
                case Op::Any:
                    consumed = true;
                    break;
                case Op::Class:
                    consumed = in_class(classes_[step.x], c);
                    break;
                // Match consumes nothing, so reaching it before the end of the path does not
                // count; the whole path has to match.
                default:
                    break;
            }
            if (consumed) add(next, pc + 1);
        }
        std::swap(current, next);
    }
    return std::any_of(current.begin(), current.end(),
                       [&](std::uint32_t pc) { return program_[pc].op == Op::Match; });
}

void Set::add(Glob glob) {
    // Counts added globs, duplicates included, although the sets below store equal texts once.
    ++count_;
    switch (glob.form()) {
        case Glob::Form::Literal:
            literals_.insert(glob.text());
            break;
        case Glob::Form::Suffix:
            suffixes_.insert(glob.text());
            break;
        default:
            others_.push_back(std::move(glob));
    }
}

bool Set::matches(std::string_view path) const {
    std::string storage;
    // Normalized once here; the globs asked below then find no backslash and make no copy of their
    // own.
    path = normalized(path, storage);
    if (!literals_.empty() && literals_.contains(std::string(path))) return true;
    if (!suffixes_.empty() && !path.contains('/')) {
        for (const auto& suffix : suffixes_) {
            if (path.ends_with(suffix)) return true;
        }
    }
    return std::any_of(others_.begin(), others_.end(),
                       [&](const Glob& glob) { return glob.matches(path); });
}

}  // namespace fs::glob
