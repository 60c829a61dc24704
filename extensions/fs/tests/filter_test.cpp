/*
 * Tests the layers that decide which files a search covers. Single globs and sets of them come
 * first, then `Globs`, which judges a path relative to the search start together with its absolute
 * path, and then file types chosen by name from a built-in table. Refusals are checked by their
 * exact message, including the name suggested for an unknown type. The last test covers the edit
 * distance, which counts characters and swaps. Nothing here touches the disk: the paths are plain
 * strings.
 */
#include "extensions/fs/src/filter.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "core/json/any.hpp"
#include "extensions/common/parameters.hpp"
#include "extensions/fs/src/glob.hpp"
#include "extensions/fs/src/types.hpp"

namespace {

namespace filter = fs::filter;
namespace stdfs = std::filesystem;
using nlohmann::json;

bool glob_matches(std::string_view pattern, std::string_view path) {
    auto glob = fs::glob::Glob::compile(pattern);
    // The text after `<<` is evaluated only if the expectation fails, so the error is not read
    // from a glob that compiled.
    EXPECT_TRUE(glob) << pattern << ": " << glob.error().message();
    return glob && glob->matches(path);
}

// The reverse of the helper above: the pattern has to be refused, and one that compiles fails the
// test and yields an empty message.
std::string glob_error(std::string_view pattern) {
    auto glob = fs::glob::Glob::compile(pattern);
    EXPECT_FALSE(glob) << pattern;
    return glob ? "" : glob.error().message();
}

TEST(Glob, MatchesAsTheSettingsSay) {
    struct Case {
        std::string_view pattern, path;
        bool matches;
    };
    const Case cases[] = {
        {"*.rs", "main.rs", true},
        {"*.rs", "src/main.rs", false},  // `*` does not cross "/"
        {"*.rs", ".rs", true},
        {"**/*.rs", "main.rs", true},
        {"**/*.rs", "src/deep/main.rs", true},
        {"src/*.rs", "src/main.rs", true},
        {"src/*.rs", "src/deep/main.rs", false},
        {"src\\*.rs", "src/main.rs", true},  // "\" is a separator
        {"src/*.rs", "src\\main.rs", true},
        {"src/**/*.rs", "src/main.rs", true},
        {"src/**/*.rs", "src/a/b/main.rs", true},
        {"src/**/*.rs", "srcx/main.rs", false},
        {"src/**", "src/a/b", true},
        {"src/**", "src", false},
        {"**", "a/b/c", true},
        {"**/b/**", "a/b/c", true},
        {"a**", "abc", true},
        {"a**", "a/bc", false},  // not a whole component: two `*`
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", "é.txt", true},  // one character, not one byte
        {"?", "/", false},
        {"[ab].txt", "b.txt", true},
        {"[!ab].txt", "b.txt", false},
        {"[^ab].txt", "c.txt", true},
        {"[a-c]x", "bx", true},
        {"[a-c]x", "dx", false},
        {"[]]", "]", true},
        {"[-a]", "-", true},
        {"[a-]", "-", true},
        {"a{,.txt}", "a.txt", true},
        {"a{,.txt}", "a", false},  // the empty alternative is dropped
        {"*.{rs,toml}", "Cargo.toml", true},
        {"*.{rs,toml}", "a.md", false},
        {"{src,lib}/**/*.rs", "lib/x/y.rs", true},
        {"p,q", "p,q", true},
        {"*.MD", "readme.md", false},  // case-sensitive
        {"", "", true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(glob_matches(c.pattern, c.path), c.matches) << c.pattern << " / " << c.path;
    }
}

TEST(Glob, RefusesMalformedPatternsWithTheMatchersMessage) {
    EXPECT_EQ(glob_error("[a"), "error parsing glob '[a': unclosed character class; missing ']'");
    // The message quotes the whole pattern, not just the part at fault, so it can be found among
    // several.
    EXPECT_EQ(glob_error("src/[z-a]"), "error parsing glob 'src/[z-a]': invalid range; 'z' > 'a'");
    EXPECT_EQ(glob_error("{a,b"),
              "error parsing glob '{a,b': unclosed alternate group; missing '}' (maybe escape "
              "'{' with '[{]'?)");
    EXPECT_EQ(glob_error("a}"),
              "error parsing glob 'a}': unopened alternate group; missing '{' (maybe escape "
              "'}' with '[}]'?)");
    EXPECT_EQ(glob_error("a{b,{c,d}}"),
              "error parsing glob 'a{b,{c,d}}': nested alternate groups are not allowed");
}

TEST(Glob, SetsMatchAnyOfTheirGlobs) {
    fs::glob::Set set;
    // An empty set matches nothing.
    EXPECT_FALSE(set.matches("a"));
    // The patterns differ in shape on purpose: an extension, a fixed name, any depth, and a folder
    // with alternatives. Joining a set must not loosen them: `*.rs` and `Makefile` still fail
    // below a folder.
    for (auto pattern : {"*.rs", "Makefile", "**/*.h", "doc/*.{md,txt}"})
        set.add(*fs::glob::Glob::compile(pattern));
    EXPECT_TRUE(set.matches("x.rs"));
    EXPECT_FALSE(set.matches("a/x.rs"));
    EXPECT_TRUE(set.matches("Makefile"));
    EXPECT_FALSE(set.matches("a/Makefile"));
    EXPECT_TRUE(set.matches("a/b/c.h"));
    EXPECT_TRUE(set.matches("doc/a.txt"));
    EXPECT_FALSE(set.matches("doc/a.rst"));
}

filter::Globs names_or_paths(const std::vector<std::string>& patterns) {
    // Takes the value without a check, so tests may pass valid patterns only; the refusal of a bad
    // one is tested on `filter::Globs` directly.
    return filter::Globs::names_or_paths(patterns).value();
}

filter::Globs path_globs(const std::vector<std::string>& patterns) {
    return filter::Globs::paths(patterns).value();
}

core::json::Read<std::vector<std::string>> read_list(const json& value) {
    return core::json::read_value(filter::one_or_many, value);
}

TEST(OneOrMany, TakesAStringOrAnArrayOfStrings) {
    EXPECT_EQ(*read_list("*.rs"), std::vector<std::string>{"*.rs"});
    EXPECT_EQ(*read_list(json::array({"*.rs"})), std::vector<std::string>{"*.rs"});
    // An empty string is a list with one empty pattern, while an empty array is a list with none.
    EXPECT_EQ(*read_list(""), std::vector<std::string>{""});
    EXPECT_TRUE(read_list(json::array())->empty());
    for (const json& bad :
         {json(5), json(nullptr), json(true), json::object(), json::array({"a", 1})}) {
        // One element of the wrong type spoils the whole array, and the message is the same for
        // each bad value.
        auto read = read_list(bad);
        ASSERT_FALSE(read) << bad;
        EXPECT_EQ(read.error().message, "a string or an array of strings");
    }
}

TEST(Globs, JudgeNamesOrPaths) {
    auto globs = names_or_paths({"*.rs", "src/*.md"});
    EXPECT_TRUE(globs.is_match("src/deep/main.rs", "/w/src/deep/main.rs"));
    EXPECT_TRUE(globs.is_match("src/a.md", "/w/src/a.md"));
    EXPECT_FALSE(globs.is_match("src/deep/a.md", "/w/src/deep/a.md"));
    auto backslash = names_or_paths({"src\\*.rs"});
    EXPECT_TRUE(backslash.is_match("src/main.rs", "/w/src/main.rs"));
    EXPECT_FALSE(backslash.is_match("src/deep/main.rs", "/w/src/deep/main.rs"));

    auto paths = path_globs({"*.rs"});
    EXPECT_TRUE(paths.is_match("main.rs", "/w/main.rs"));
    EXPECT_FALSE(paths.is_match("src/main.rs", "/w/src/main.rs"));
    EXPECT_FALSE(paths.is_match("", "/w/main.rs"));  // the search start itself
    auto deep = path_globs({"**/*.rs"});
    EXPECT_TRUE(deep.is_match("main.rs", "/w/main.rs"));
    EXPECT_TRUE(deep.is_match("src/main.rs", "/w/src/main.rs"));

    // Without patterns nothing matches, so the caller has to treat an empty list as no filter if
    // that is what it wants.
    auto none = path_globs({});
    EXPECT_FALSE(none.is_match("a", "/w/a"));
    EXPECT_FALSE(none.is_match_within("a/b", "/w/a/b"));

    // Two patterns are malformed, and the error is that of the first in list order.
    std::vector<std::string> bad{"ok", "[x", "{y"};
    auto failed = filter::Globs::names_or_paths(bad);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message(),
              "error parsing glob '[x': unclosed character class; missing ']'");
}

TEST(Globs, ExcludeWhatLiesBelowAMatchingDirectory) {
    auto names = names_or_paths({"node_modules"});
    // Tries the path and then each folder above it: `node_modules/x/y.js`, `node_modules/x`,
    // `node_modules`. The last one matches. `is_match` judges the full path alone, so it says no
    // for the same file.
    EXPECT_TRUE(names.is_match_within("node_modules/x/y.js", "/w/node_modules/x/y.js"));
    EXPECT_TRUE(names.is_match_within("a/node_modules/z.js", "/w/a/node_modules/z.js"));
    EXPECT_FALSE(names.is_match("node_modules/x/y.js", "/w/node_modules/x/y.js"));
    EXPECT_TRUE(names.is_match("a/node_modules", "/w/a/node_modules"));
    // The levels stop at the search start: its own name does not count.
    auto dist = names_or_paths({"dist"});
    EXPECT_TRUE(dist.is_match_within("a/dist/b/c.txt", "/w/a/dist/b/c.txt"));
    // The folders to try come from the relative path `b/c.txt`, so `dist` in the absolute path is
    // not seen.
    EXPECT_FALSE(dist.is_match_within("b/c.txt", "/dist/b/c.txt"));
    // An empty relative path means the search start is itself the item judged, and its name is
    // then taken from the absolute path.
    EXPECT_TRUE(dist.is_match_within("", "/w/dist"));

    // A pattern with a separator is anchored at the search start: none of the levels `b/a/dist/x`,
    // `b/a/dist`, `b/a` and `b` equals `a/dist`.
    auto path = names_or_paths({"a/dist"});
    EXPECT_TRUE(path.is_match_within("a/dist/x", "/w/a/dist/x"));
    EXPECT_FALSE(path.is_match_within("b/a/dist/x", "/w/b/a/dist/x"));
}

std::string type_error(std::vector<std::string> names) {
    auto types = filter::FileTypes::create(names);
    EXPECT_FALSE(types);
    return types ? "" : types.error().message();
}

TEST(FileTypes, SelectTypesOfTheDefaultTable) {
    // No names is a success that holds no filter, which is why the calls below dereference twice:
    // once for success and once for the filter.
    EXPECT_FALSE(*filter::FileTypes::create(std::vector<std::string>{}));
    auto rust = **filter::FileTypes::create(std::vector<std::string>{"rust"});
    EXPECT_TRUE(rust.is_match("/w/lib.rs"));
    EXPECT_FALSE(rust.is_match("/w/lib.py"));
    // The root path has no file name to hold against the globs.
    EXPECT_FALSE(rust.is_match("/"));
    // `all` takes a file that has some known type, so it is not the same as having no filter:
    // `.zzz` is left out.
    auto all = **filter::FileTypes::create(std::vector<std::string>{"all"});
    EXPECT_TRUE(all.is_match("/w/lib.py"));
    EXPECT_TRUE(all.is_match("/w/Makefile"));
    EXPECT_TRUE(all.is_match("/w/LICENSE-MIT"));
    EXPECT_FALSE(all.is_match("/w/no-type-at-all.zzz"));
    auto make = **filter::FileTypes::create(std::vector<std::string>{"make"});
    EXPECT_TRUE(make.is_match("/w/GNUmakefile"));
    EXPECT_FALSE(make.is_match("/w/gnumakefilex"));
}

TEST(FileTypes, SuggestANameForAnUnknownOne) {
    EXPECT_EQ(type_error({"rs"}), "unknown type `rs`; did you mean `rust`?");
    EXPECT_EQ(type_error({"mdx"}), "unknown type `mdx`; did you mean `markdown` or `md`?");
    // `yml` is not a type name but appears in the globs of `yaml`.
    EXPECT_EQ(type_error({"yml"}), "unknown type `yml`; did you mean `yaml`?");
    EXPECT_EQ(type_error({"pyhton"}), "unknown type `pyhton`; did you mean `python`?");
    // `Yaml` is one edit away from both `haml` and `yaml`, and `haml` comes first in the sorted
    // table.
    EXPECT_EQ(type_error({"Yaml"}), "unknown type `Yaml`; did you mean `haml`?");
    // With no name close enough, the message falls back to a fixed list of common types.
    EXPECT_EQ(type_error({"c++"}),
              "unknown type `c++`; known types include `c`, `cpp`, `go`, `java`, `js`, `json`, "
              "`markdown`, `py`, `rust`, `toml`, `ts`, and `yaml`");
    // The first unknown name is the one reported. The 22 characters end right after `bogus` and
    // its semicolon, so whatever is suggested next is left open.
    EXPECT_EQ(type_error({"rust", "bogus", "nope"}).substr(0, 22), "unknown type `bogus`; ");
}

TEST(FileTypes, TableHoldsEveryNameOnceInOrder) {
    const auto& table = fs::types::defaults();
    // Adding or removing a type means changing this number, and a new name has to go in at its
    // sorted place.
    EXPECT_EQ(table.size(), 224u);
    EXPECT_TRUE(std::is_sorted(table.begin(), table.end(),
                               [](const auto& a, const auto& b) { return a.name < b.name; }));
    auto find = [&](std::string_view name) {
        return std::find_if(table.begin(), table.end(),
                            [&](const auto& d) { return d.name == name; });
    };
    // Stops the test if the name is absent, since the next line dereferences the iterator.
    ASSERT_NE(find("yaml"), table.end());
    EXPECT_THAT(find("yaml")->globs, testing::ElementsAre("*.yaml", "*.yml"));
    ASSERT_NE(find("md"), table.end());
    // Both names must select the same files, so a glob added to one has to be added to the other.
    EXPECT_EQ(find("md")->globs, find("markdown")->globs);
    // Compiles each pattern of the table, so a malformed entry is caught here along with the type
    // it belongs to.
    for (const auto& definition : table) {
        for (const auto& pattern : definition.globs)
            EXPECT_TRUE(fs::glob::Glob::compile(pattern)) << definition.name << " " << pattern;
    }
}

TEST(Distance, CountsEditsOfCharactersWithSwaps) {
    struct Case {
        std::string_view a, b;
        std::size_t distance;
    };
    // Swapping two neighbors costs 1, so `pyhton` is 1 from `python`. A swapped pair cannot be
    // edited again: `ca` to `abc` costs 3, not the 2 of a swap followed by an insertion between
    // the two. `é` takes two bytes in UTF-8 but counts as one character.
    const Case cases[] = {
        {"", "abc", 3},      {"pyhton", "python", 1}, {"abc", "abc", 0},        {"ca", "abc", 3},
        {"Yaml", "yaml", 1}, {"é", "e", 1},           {"kitten", "sitting", 3},
    };
    for (const auto& c : cases)
        EXPECT_EQ(filter::distance(c.a, c.b), c.distance) << c.a << " / " << c.b;
}

}  // namespace
