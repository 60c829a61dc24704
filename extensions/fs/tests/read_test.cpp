/*
 * Checks the read tool through Read::execute, which turns a path, offset, limit and depth into a
 * Reading with the page text, details for the view and a directory flag. The kind of target
 * decides the form: valid UTF-8 without zero bytes becomes numbered lines, other files a hexdump
 * compared with the real `hexdump` program, and folders a list of entries. The three share one
 * paging scheme, with offsets counted from 1 and a closing note that names the next offset. A page
 * ends at its limit or at a byte bound, whichever comes first.
 */
#include "extensions/fs/src/tools/read.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <limits>

#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/walk.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using fs::tools::read::Read;
using fs::tools::read::Reading;
using fs::tools::read::Request;
using testing::ElementsAre;
namespace stdfs = std::filesystem;

// Wraps Read::execute so that a test states whether it expects success or failure by the helper it
// calls, and then compares plain values.
class ReadPath : public fs_test::WorkspaceTree {
  protected:
    // The defaults stand for a first page: offsets count from 1, and depth 1 lists a folder
    // without going into its subfolders.
    Reading reading(std::string path, std::uint64_t offset = 1, std::uint64_t limit = 2000,
                    std::uint64_t depth = 1) {
        auto result = Read::execute(*context, Request{std::move(path), offset, limit, depth});
        EXPECT_TRUE(result) << result.error().message();
        // EXPECT does not stop the test, so a failure yields an empty Reading here; dereferencing
        // the missing result would be undefined.
        return result ? *result : Reading{};
    }

    // On an unexpected success the empty string makes the comparison in the caller fail too,
    // instead of asking a good result for its error.
    std::string failure(std::string path, std::uint64_t offset = 1) {
        auto result = Read::execute(*context, Request{std::move(path), offset, 2000, 1});
        EXPECT_FALSE(result);
        return result ? "" : result.error().message();
    }

    // `hexdump -C -v` of the file without its last line (the total length), rows first to last.
    std::vector<std::string> hexdump(const stdfs::path& file) {
        // `-v` matters: without it hexdump replaces repeated rows with a `*`, and rows could no
        // longer be matched to offsets by their index.
        auto output = run({"hexdump", "-C", "-v", file.native()});
        std::vector<std::string> rows;
        std::size_t start = 0;
        while (start < output.size()) {
            auto end = output.find('\n', start);
            rows.push_back(output.substr(start, end - start));
            // Steps over the newline; the loop relies on the output ending in one, as hexdump's
            // does.
            start = end + 1;
        }
        rows.pop_back();
        return rows;
    }

    static std::string numbered(std::uint64_t first, std::uint64_t last) {
        std::string text;
        for (auto i = first; i <= last; ++i) {
            if (i > first) text += '\n';
            text += std::to_string(i) + ": line " + std::to_string(i);
        }
        return text;
    }
};

TEST_F(ReadPath, TextFilesAreNumberedLines) {
    // Both \r\n and \n end a line and are dropped, while a lone \r stays inside its line. The size
    // counts the raw bytes with their line ends: 7 + 7 + 1 + 12 + 4 = 31.
    write("a.txt", "first\r\nsecond\n\nlone\rreturn\nlast");
    auto text = reading("a.txt");
    EXPECT_EQ(text.text, "1: first\n2: second\n3: \n4: lone\rreturn\n5: last");
    EXPECT_THAT(text.details, ElementsAre("", "5 lines", "31 B"));
    EXPECT_FALSE(text.directory);

    // A final newline ends the last line and does not start another, so this is one empty line and
    // not two.
    write("newline.txt", "\n");
    EXPECT_EQ(reading("newline.txt").text, "1: ");
    write("empty.txt", "");
    auto empty = reading("empty.txt", 7);
    EXPECT_EQ(empty.text, "(`empty.txt` is empty.)");
    EXPECT_THAT(empty.details, ElementsAre("", "0 lines", "0 B"));
}

TEST_F(ReadPath, PagesOfLinesTellHowToContinue) {
    std::string content;
    for (int i = 1; i <= 5000; ++i)
        content += "line " + std::to_string(i) + "\n";
    write("big.txt", content);

    auto first = reading("big.txt");
    EXPECT_EQ(first.text, numbered(1, 2000) +
                              "\n\n(Showing lines 1-2000 of 5000. Use offset=2001 to continue.)");
    EXPECT_THAT(first.details, ElementsAre("", "L1–2000 of 5000", "48 KB"));

    // Only 1000 lines remain for a limit of 2000, so the page reaches the end and has no note on
    // how to continue.
    auto last = reading("big.txt", 4001, 2000);
    EXPECT_EQ(last.text, numbered(4001, 5000));
    EXPECT_EQ(last.details[1], "L4001–5000 of 5000");

    auto middle = reading("big.txt", 100, 50);
    EXPECT_EQ(middle.text, numbered(100, 149) +
                               "\n\n(Showing lines 100-149 of 5000. Use offset=150 to continue.)");
    // Adding this limit to the offset would overflow 64 bits, so the end of the range has to be
    // capped instead of wrapping round to a small number.
    EXPECT_EQ(reading("big.txt", 5000, std::numeric_limits<std::uint64_t>::max()).text,
              numbered(5000, 5000));
    EXPECT_EQ(failure("big.txt", 5001),
              "offset 5001 is past the end of `big.txt`, which has 5000 lines");
}

TEST_F(ReadPath, LongLinesAreCut) {
    // 2500 characters less the 2000 shown leaves the 500 that the mark reports.
    write("long.txt", std::string(2500, 'x') + "\n");
    EXPECT_EQ(reading("long.txt").text,
              "1: " + std::string(2000, 'x') + "… [500 characters omitted]");
}

// A page ends at its byte bound before its range does, whatever it shows, and says where to
// read on; the next page starts there.
TEST_F(ReadPath, PagesStopAtTheirByteBound) {
    using fs::tools::read::max_page_bytes;
    std::string wide_line;
    for (int i = 0; i < 2100; ++i)
        wide_line += "\xf0\x9f\x98\x80";  // four bytes each
    // Each 3000-character line is cut to 2000 plus its mark, a little over 2 KB, so about 128 of
    // them fill 256 KiB long before the 2000-line range ends.
    std::string long_lines;
    std::string wide_lines;
    for (int i = 0; i < 2000; ++i)
        long_lines += std::string(3000, 'x') + "\n";
    for (int i = 0; i < 1100; ++i)
        wide_lines += wide_line + "\n";
    write("long.txt", long_lines);
    write("wide.txt", wide_lines);
    std::string bytes;
    // One MiB holding zero bytes, hence a hexdump of 65536 rows. The pattern repeats after 251
    // bytes, which is no multiple of 16, so neighbouring rows differ and a shifted page would be
    // noticed.
    for (int i = 0; i < (1 << 20); ++i)
        bytes += static_cast<char>(i % 251);
    write("data.bin", bytes);
    // Each name has 204 characters, so 1400 of them with their newlines take 287,000 bytes, just
    // over the bound of 262,144.
    for (int i = 0; i < 1400; ++i)
        write(fmt::format("dir/{:04}{}", i, std::string(200, 'n')), "");

    // The items of a page of `lines`, from the first, that fit the bound.
    auto fitting = [](const std::vector<std::string>& lines) {
        // Works out the expected page independently of the tool: the newlines between items count
        // towards the bound, the closing note does not, and an item that would cross the bound is
        // left out whole.
        std::string text;
        std::size_t count = 0;
        for (const auto& line : lines) {
            auto grown = text + (count ? "\n" : "") + line;
            if (grown.size() > max_page_bytes) break;
            text = std::move(grown);
            ++count;
        }
        return std::pair{text, count};
    };
    auto numbered_lines = [](const std::string& content, std::size_t from) {
        std::vector<std::string> lines;
        // `from` counts from 1 like the offsets, so it is lowered for the index and raised again
        // for the printed number. The lines are shortened first, because the bound applies to what
        // is shown.
        auto split = fs::text::split_lines(content);
        for (auto i = from - 1; i < split.size(); ++i)
            lines.push_back(fmt::format("{}: {}", i + 1, fs::text::shorten(split[i], 0)));
        return lines;
    };
    auto rows = hexdump(root / "data.bin");
    auto listing = fs::walk::tree(root / "dir", 1).value();
    struct Case {
        std::string path;
        std::uint64_t offset;
        std::uint64_t total;
        std::string noun;
        std::vector<std::string> items;  // what the page may show, from the offset on
    };
    std::vector<Case> cases{
        {"long.txt", 1, 2000, "lines", numbered_lines(long_lines, 1)},
        {"wide.txt", 1, 1100, "lines", numbered_lines(wide_lines, 1)},
        {"wide.txt", 1001, 1100, "lines", numbered_lines(wide_lines, 1001)},
        {"data.bin", 1, rows.size(), "lines", rows},
        {"dir", 1, listing.size(), "entries", listing},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.path + " from " + std::to_string(c.offset));
        auto [text, count] = fitting(c.items);
        // Makes sure that the bound, not the end of the items, stops the page; otherwise the case
        // would prove nothing. It also keeps items[count] below within range.
        ASSERT_LT(count, c.items.size());
        // The last item shown, counted from 1: with offset 1001 and 32 items that fit, it is 1032,
        // and the note says to go on at 1033.
        auto end = c.offset - 1 + count;
        // The largest limit takes the range out of play, leaving the byte bound as the only reason
        // to stop early.
        auto page = reading(c.path, c.offset, std::numeric_limits<std::uint64_t>::max());
        EXPECT_EQ(page.text,
                  text + fmt::format("\n\n(Showing {} {}-{} of {}; a page holds at most 256 KiB. "
                                     "Use offset={} to continue.)",
                                     c.noun, c.offset, end, c.total, end + 1));
        EXPECT_EQ(page.details[1],
                  c.noun == "lines" ? fmt::format("L{}–{} of {}", c.offset, end, c.total)
                                    : fmt::format("{}–{} of {} entries", c.offset, end, c.total));
        auto next = reading(c.path, end + 1, 1);
        // The first item left out must open the next page, so nothing is skipped or repeated. Only
        // the first line is compared, since a note may follow it.
        EXPECT_EQ(next.text.substr(0, next.text.find('\n')), c.items[count]);
    }
}

TEST_F(ReadPath, BinaryFilesAreHexdumpsAsHexdumpWritesThem) {
    std::string bytes;
    // 37 is odd, so the products modulo 256 run through all byte values, and the text column is
    // checked for printable and unprintable ones alike.
    for (int i = 0; i < 1000; ++i)
        bytes += static_cast<char>((i * 37) % 256);
    auto file = write("data.bin", bytes);
    auto rows = hexdump(file);
    // 1000 bytes make 62 full rows of 16 and one of 8, so the short last row is covered too.
    ASSERT_EQ(rows.size(), 63u);

    std::string expected;
    for (std::size_t i = 0; i < rows.size(); ++i)
        expected += (i ? "\n" : "") + rows[i];
    auto all = reading("data.bin");
    EXPECT_EQ(all.text, expected);
    EXPECT_THAT(all.details, ElementsAre("hexdump", "63 lines", "1000 B"));

    // Offset 3 is rows[2], as offsets count from 1 and the vector from 0. Pages of a hexdump count
    // rows, not bytes.
    auto part = reading("data.bin", 3, 5);
    EXPECT_EQ(part.text, rows[2] + "\n" + rows[3] + "\n" + rows[4] + "\n" + rows[5] + "\n" +
                             rows[6] + "\n\n(Showing lines 3-7 of 63. Use offset=8 to continue.)");
    EXPECT_THAT(part.details, ElementsAre("hexdump", "L3–7 of 63", "1000 B"));

    // The literal is split because \x01 would otherwise take in the letters `abc` as hex digits.
    // The 14 characters, two control bytes and three letters make 19, one full row and one of 3
    // bytes.
    auto small = write("small.bin", std::string("Hello, world!\n\x00\x01"
                                                "abc",
                                                19));
    auto small_rows = hexdump(small);
    EXPECT_EQ(reading("small.bin").text, small_rows[0] + "\n" + small_rows[1]);
    EXPECT_EQ(small_rows[0],
              "00000000  48 65 6c 6c 6f 2c 20 77  6f 72 6c 64 21 0a 00 01  |Hello, world!...|");
    EXPECT_EQ(reading("small.bin").details[1], "2 lines");
}

TEST_F(ReadPath, ZeroBytesAndInvalidUtf8MakeAFileBinary) {
    // One zero byte is enough to make a file binary, even though the rest, é included, is valid
    // UTF-8. The length of 13 counts é as two bytes.
    write("nul.txt", std::string("valid é\0text", 13));
    write("latin1.txt", "caf\xe9\n");
    EXPECT_EQ(reading("nul.txt").details[0], "hexdump");
    EXPECT_EQ(reading("latin1.txt").text,
              "00000000  63 61 66 e9 0a                                    |caf..|");
}

TEST_F(ReadPath, DirectoriesAreListedAndPaged) {
    // Eleven files, a.txt to k.txt, plus the folder sub make the 12 entries.
    for (char c = 'a'; c < 'a' + 11; ++c)
        write(std::string("dir/") + c + ".txt", "");
    write("dir/sub/inner.txt", "");
    auto all = reading("dir");
    EXPECT_EQ(all.text,
              "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\nf.txt\ng.txt\nh.txt\ni.txt\nj.txt\nk.txt\nsub/");
    EXPECT_THAT(all.details, ElementsAre("", "12 entries", ""));
    EXPECT_TRUE(all.directory);

    auto part = reading("dir", 6, 5);
    EXPECT_EQ(part.text,
              "f.txt\ng.txt\nh.txt\ni.txt\nj.txt\n\n(Showing entries 6-10 of 12. Use "
              "offset=11 to continue.)");
    EXPECT_EQ(part.details[1], "6–10 of 12 entries");
    // With depth 2 the entry of a subfolder is followed directly by its contents, written with
    // their path from the listed folder.
    EXPECT_EQ(reading("dir", 1, 2000, 2).text,
              "a.txt\nb.txt\nc.txt\nd.txt\ne.txt\nf.txt\ng.txt\nh.txt\ni.txt\nj.txt\nk.txt\nsub/\n"
              "sub/inner.txt");

    mkdir("empty");
    auto empty = reading("empty");
    EXPECT_EQ(empty.text, "(`empty` is empty.)");
    EXPECT_EQ(empty.details[1], "0 entries");
    write("one/x", "");
    EXPECT_EQ(failure("one", 3), "offset 3 is past the end of `one`, which has 1 entry");
    EXPECT_EQ(reading(".").text, "dir/\nempty/\none/");
}

TEST_F(ReadPath, EveryNameIsListedOnALineOfItsOwn) {
    struct Case {
        std::string name;
        std::string listed;
    };
    // A raw line break in a name would look like a second entry, and an escape character could
    // alter a terminal, so both are written as escapes; a tab stays. An invalid byte becomes the
    // replacement character U+FFFD, the three bytes ef bf bd.
    std::vector<Case> cases = {
        {"line\nfeed", "line\\nfeed"},
        {"carriage\rreturn", "carriage\\rreturn"},
        {"escape\x1b[31mred", "escape\\u{1b}[31mred"},
        {"tab\tkept", "tab\tkept"},
        {"not utf-8 \xff", "not utf-8 \xef\xbf\xbd"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.listed);
        write("dir/" + c.name, "");
        EXPECT_EQ(reading("dir").text, c.listed);
        // Leaves the folder empty for the next case, whose expectation is a listing of exactly one
        // name.
        stdfs::remove(root / "dir" / c.name);
    }
    // The escaping must also hold for a folder's name where it appears as the start of a nested
    // path.
    write("dir/two\nlines/inner", "");
    EXPECT_EQ(reading("dir", 1, 2000, 2).text, "two\\nlines/\ntwo\\nlines/inner");
}

TEST_F(ReadPath, OtherEntriesAndPathsOutsideAreRefused) {
    run({"mkfifo", (root / "fifo").native()});
    EXPECT_EQ(failure("fifo"), "`fifo` is not a file or directory");
    EXPECT_EQ(failure("missing.txt"), "`missing.txt` does not exist");
    std::ofstream(base / "secret.txt") << "secret";
    stdfs::create_symlink(base / "secret.txt", root / "leak");
    // A link, a relative path and an absolute path all lead to the same file outside the root, so
    // all three must give this one message with the resolved location.
    auto outside = "path `" + (base / "secret.txt").native() + "` is outside file system root `" +
                   root.native() + "`";
    EXPECT_EQ(failure("leak"), outside);
    EXPECT_EQ(failure("../secret.txt"), outside);
    EXPECT_EQ(failure((base / "secret.txt").native()), outside);
    // `..` directly below `/` leaves nothing to go up to, so this path fails on its own terms,
    // before the question of the root arises.
    EXPECT_EQ(failure("/../x"), "path `/../x` cannot be normalized");
}

TEST(HexdumpLine, LaysOutRowsOfSixteenBytes) {
    // The text column stays in place in a short row: 13 missing bytes take 3 columns each, the gap
    // in the middle 1 and the space before the bar 2, together 42.
    EXPECT_EQ(fs::tools::read::hexdump_line(16, "abc"),
              "00000010  61 62 63" + std::string(42, ' ') + "|abc|");
    // The offset has at least 8 digits and grows when it needs more, here to 9. In the text column
    // 0x7f becomes a dot, while `~` and the space are printable and stay.
    EXPECT_EQ(fs::tools::read::hexdump_line(0x123456789, "\x7f~ "),
              "123456789  7f 7e 20" + std::string(42, ' ') + "|.~ |");
}

}  // namespace
