// Searching files in pieces and on several threads: the same lines as one pass over the whole
// text, whatever the piece size, in the walk's order, and large files searched too.

#include "extensions/fs/src/tools/grep_file.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>

#include "extensions/fs/src/tools/grep.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::tools::grep::Expression;
using fs::tools::grep::FileSearch;
using fs::tools::grep::Grep;
using fs::tools::grep::Reading;
using fs::tools::grep::Tuning;
using nlohmann::json;
using testing::HasSubstr;
using testing::StartsWith;
namespace stdfs = std::filesystem;

class GrepFile : public fs_test::WorkspaceTree {
  protected:
    FileSearch search(const stdfs::path& path, std::string_view pattern, Reading reading,
                      bool multiline = false, bool keep = false) {
        auto expression = Expression::compile(pattern, {false, multiline}, false);
        EXPECT_TRUE(expression);
        auto reader = platform::file_io::Reader::open(path);
        EXPECT_TRUE(reader && *reader);
        fs::tools::grep::Scratch scratch;
        auto searched = fs::tools::grep::search_file(**reader, *expression, reading, keep, scratch);
        EXPECT_TRUE(searched);
        return searched ? *searched : FileSearch{};
    }
    std::vector<std::size_t> whole(std::string_view text, std::string_view pattern,
                                   bool multiline = false) {
        auto expression = Expression::compile(pattern, {false, multiline}, false);
        auto found = fs::tools::grep::matching_lines(text, *expression);
        EXPECT_TRUE(found);
        return found ? *found : std::vector<std::size_t>{};
    }
    json page(const json& arguments, Tuning tuning) {
        auto found = Grep::run(*context, arguments, tuning);
        EXPECT_TRUE(found) << found.error();
        return found ? found->page : json();
    }
};

// Every piece size finds each matching line once, lines cut at a piece's edge included.
TEST_F(GrepFile, PiecesFindTheLinesOfTheWholeText) {
    struct Case {
        std::string text;
        std::string pattern;
    };
    const Case cases[] = {
        {"needle\nhay\nhay needle\nneedle hay\n", "needle"},
        {"a\r\nneedle\r\nb\r\nneedle", "needle$"},
        {"x\n\n\nneedle\n\n", "^$"},
        {"\u00e9t\u00e9 needle\n\u20ac\u20ac\u20ac\nneedle \U0001F600\n", "needle|\u20ac"},
        {"one long line " + std::string(100, 'y') + " needle\nshort needle\n", "needle"},
        {"no match here\nnor here", "needle"},
        {"", "needle"},
        {"needle", "needle"},
        {"ab\nab\nab\nab\nab\nab\n", "^ab$"},
    };
    for (const auto& c : cases) {
        auto path = write("file.txt", c.text);
        auto expected = whole(c.text, c.pattern);
        for (std::size_t piece : {1, 2, 3, 5, 7, 16, 64, 1 << 20}) {
            SCOPED_TRACE(
                fmt::format("`{}` in {} bytes, pieces of {}", c.pattern, c.text.size(), piece));
            auto found = search(path, c.pattern, {.piece_bytes = piece});
            EXPECT_EQ(found.status, FileSearch::Status::Searched);
            EXPECT_EQ(found.matching, expected);
            if (!expected.empty()) {
                EXPECT_EQ(found.lines, fs::tools::grep::line_count(c.text));
            }
        }
    }
}

// A file is text only when all of it is valid UTF-8, its last piece included; a line longer
// than what may be held leaves the file out, as does a multi-line search of a file larger than
// what it may hold.
TEST_F(GrepFile, LeavesOutWhatItCannotSearch) {
    auto late = write("late.txt", std::string(200, 'a') + "\nneedle\n\xff\n");
    EXPECT_EQ(search(late, "needle", {.piece_bytes = 16}).status, FileSearch::Status::NotText);
    auto split = write("split.txt", "needle \u20ac\n");  // the euro sign spans two pieces
    EXPECT_EQ(search(split, "needle", {.piece_bytes = 8}).matching, std::vector<std::size_t>{0});
    auto long_line = write("long.txt", "needle\n" + std::string(100, 'x') + "\nneedle\n");
    EXPECT_EQ(search(long_line, "needle", {.piece_bytes = 8, .max_line_bytes = 64}).status,
              FileSearch::Status::LongLine);
    EXPECT_EQ(search(long_line, "needle", {.piece_bytes = 8, .max_line_bytes = 128}).matching,
              (std::vector<std::size_t>{0, 2}));
    auto large = write("large.txt", "a\nneedle\nb\n");
    EXPECT_EQ(search(large, "needle\\nb", {.piece_bytes = 4, .max_whole_bytes = 8}, true).status,
              FileSearch::Status::TooLarge);
    EXPECT_EQ(search(large, "needle\\nb", {.piece_bytes = 4, .max_whole_bytes = 11}, true).matching,
              (std::vector<std::size_t>{1, 2}));
}

// The text is kept for printing only when asked for, small and read in one piece; the lines
// of a longer file are read again.
TEST_F(GrepFile, KeepsTheTextOfAFileOfOnePiece) {
    auto path = write("file.txt", "one\nneedle\r\nthree\nlast");
    EXPECT_EQ(search(path, "needle", {}, false, true).content, "one\nneedle\r\nthree\nlast");
    EXPECT_EQ(search(path, "needle", {.piece_bytes = 4}, false, true).content, std::nullopt);
    EXPECT_EQ(search(path, "needle", {}, false, false).content, std::nullopt);
    EXPECT_EQ(search(path, "needle", {.max_kept_bytes = 8}, false, true).content, std::nullopt);
    auto reader = platform::file_io::Reader::open(path);
    fs::tools::grep::Scratch scratch;
    auto lines = fs::tools::grep::read_lines(**reader, {1, 3, 7}, {.piece_bytes = 3}, scratch);
    ASSERT_TRUE(lines);
    EXPECT_EQ(*lines, (std::map<std::size_t, std::string>{{1, "needle"}, {3, "last"}}));
}

// Several threads and small pieces give the page that one thread gives, entry for entry, in
// every output mode and on every page.
TEST_F(GrepFile, ThreadsKeepTheWalkOrder) {
    for (int i = 0; i < 60; ++i) {
        std::string text;
        for (int line = 0; line < (i % 7) * 9 + 1; ++line)
            text += fmt::format("{} line {} of {}\n", line % 3 == 0 ? "needle" : "hay", line, i);
        write(fmt::format("d{}/f{:02}.txt", i % 4, i), text);
    }
    write("d1/binary.bin", "needle\n\xff\xfe\n");
    const Tuning one{.threads = 1};
    const Tuning many{.threads = 6, .reading = {.piece_bytes = 16}};
    // Little text kept ahead: most files are read again for the lines shown.
    const Tuning sparing{.threads = 6, .reading = {.max_kept_ahead_bytes = 200}};
    for (const auto* output : {"lines", "files", "counts"}) {
        for (int offset : {1, 7, 40}) {
            json arguments = {{"pattern", "needle"},
                              {"output", output},
                              {"offset", offset},
                              {"limit", 25},
                              {"context", 1}};
            SCOPED_TRACE(arguments.dump());
            auto expected = page(arguments, one);
            EXPECT_EQ(page(arguments, many), expected);
            EXPECT_EQ(page(arguments, sparing), expected);
            EXPECT_GT(expected["total"].get<int>(), 0);
        }
    }
    auto first = page({{"pattern", "needle"}, {"limit", 3}}, many)["lines"];
    EXPECT_EQ(first, json::parse(R"(["d0/f00.txt:1:needle line 0 of 0",
        "d0/f04.txt:1:needle line 0 of 4", "d0/f04.txt:4:needle line 3 of 4"])"));
}

// A file past 64 MiB is searched like any other, its last line included; one that holds a line
// longer than may be held is named first in the answer.
TEST_F(GrepFile, SearchesLargeFilesAndNamesWhatItLeavesOut) {
    {
        std::ofstream out(root / "big.log", std::ios::binary);
        std::string line(99, 'x');
        line += '\n';
        for (int i = 0; i < 700'000; ++i) {
            if (i == 1 || i == 350'000) out << "needle in the middle\n";
            out << line;
        }
        out << "needle at the end";
    }
    ASSERT_GT(stdfs::file_size(root / "big.log"), std::uint64_t{64} << 20);
    auto found = page({{"pattern", "needle"}}, {});
    EXPECT_EQ(found["total"], 3);
    EXPECT_EQ(found["lines"], json::parse(R"(["big.log:2:needle in the middle",
        "big.log:350002:needle in the middle", "big.log:700003:needle at the end"])"));
    EXPECT_EQ(page({{"pattern", "needle"}, {"output", "counts"}}, {})["counts"],
              json::parse(R"(["big.log:3"])"));

    write("other/long.txt", std::string(300, 'y') + " needle\n");
    write("other/short.txt", "needle\n");
    auto left_out = page({{"pattern", "needle"}, {"path", "other"}},
                         {.reading = {.piece_bytes = 64, .max_line_bytes = 256}});
    EXPECT_THAT(left_out["message"].get<std::string>(),
                StartsWith("Left out `other/long.txt`, which holds a line longer than"));
    EXPECT_THAT(left_out["message"].get<std::string>(),
                HasSubstr("Found 1 matching line in 1 file in `other`."));
    auto multiline = page({{"pattern", "needle"}, {"multiline", true}}, {});
    EXPECT_THAT(multiline["message"].get<std::string>(),
                StartsWith("Left out `big.log`, larger than 64 MiB, the most that a `multiline` "
                           "search holds; search it without `multiline`. Found 2 matching lines "
                           "in 2 files."));
}

}  // namespace
