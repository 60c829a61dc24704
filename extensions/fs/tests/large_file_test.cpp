#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "extensions/fs/src/text.hpp"
#include "extensions/fs/src/tools/grep.hpp"
#include "extensions/fs/src/tools/read.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using core::session::Content;
using fs::tools::grep::Grep;
using fs::tools::read::Read;
using nlohmann::json;
namespace stdfs = std::filesystem;

// The sanitizers' shadow memory and quarantine of freed blocks add to every process's memory;
// there the bound only tells a whole file from a part of it.
#if defined(__SANITIZE_ADDRESS__)
constexpr std::uint64_t peak_limit_kib = 1024 * 1024;
#else
constexpr std::uint64_t peak_limit_kib = 64 * 1024;
#endif

// The peak resident memory of this process, in KiB.
std::uint64_t peak_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmHWM:")) return std::stoull(line.substr(6));
    }
    return 0;
}

class LargeFiles : public fs_test::WorkspaceTree {
  protected:
    std::string read(const json& arguments) {
        auto output = Read::run(*context, arguments);
        if (!output) return "error: " + output.error();
        return std::get<Content::Text>(output->contents.front().kind).text;
    }
    std::string grep(const json& arguments) {
        auto found = Grep::run(*context, arguments);
        if (!found) return "error: " + found.error();
        return found->page.dump();
    }
};

// Each call runs in a child of its own, whose peak resident memory must stay far below the
// files' sizes: only what a call shows is held, never a whole file.
TEST_F(LargeFiles, AreReadInBoundedMemory) {
    constexpr std::uint64_t sparse_size = (std::uint64_t{4} << 30) + 32;  // past 32-bit offsets
    stdfs::resize_file(write("sparse.bin", ""), sparse_size);
    constexpr int text_lines = 1'000'000;
    {
        std::ofstream out(root / "big.txt", std::ios::binary);
        std::string line(90, 'x');
        for (int i = 1; i <= text_lines; ++i)
            out << fmt::format("{:07} {}\n", i, line);
    }
    ASSERT_GT(stdfs::file_size(root / "big.txt"), fs::tools::grep::Reading{}.max_whole_bytes);
    write("small.txt", "a needle\n");
    mkdir("repo/.git");  // a repository's ignore file is read by every walk of the workspace
    stdfs::resize_file(write("repo/.gitignore", ""), sparse_size);
    write("repo/inner.txt", "another needle\n");

    constexpr std::uint64_t rows = sparse_size / 16;
    std::string zeros = "00 00 00 00 00 00 00 00  00 00 00 00 00 00 00 00  |................|";
    struct Case {
        std::string name;
        std::function<std::string()> call;
        std::vector<std::string> shows;  // texts the result holds
    };
    std::vector<Case> cases = {
        {"fs_read of a sparse file",
         [&] {
             return read({{"paths", {"sparse.bin"}}});
         },
         {"00000000  " + zeros,
          fmt::format("(Showing lines 1-2000 of {}. Use offset=2001 to continue.)", rows)}},
        {"fs_read of a sparse file's last rows",
         [&] {
             return read({{"paths", {"sparse.bin"}}, {"offset", rows - 2}});
         },
         {"fffffff0  " + zeros, fmt::format("{:08x}  {}", sparse_size - 16, zeros)}},
        {"fs_read of a large text file",
         [&] {
             return read({{"paths", {"big.txt"}}, {"offset", 999'999}});
         },
         {"999999: 0999999 x", "1000000: 1000000 x"}},
        {"fs_read of a large text file's first lines",
         [&] {
             return read({{"paths", {"big.txt"}}});
         },
         {"1: 0000001 x",
          fmt::format("(Showing lines 1-2000 of {}. Use offset=2001 to continue.)", text_lines)}},
        {"fs_grep over the workspace",
         [&] {
             return grep({{"pattern", "needle"}});
         },
         {"small.txt:1:a needle", "repo/inner.txt:1:another needle",
          "Left out `repo/.gitignore` and `sparse.bin`, which hold a line longer than 16 MiB; "
          "read them with `fs_read`. Found 2 matching lines in 2 files."}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                auto text = c.call();
                std::string problems;
                for (const auto& shown : c.shows) {
                    if (text.find(shown) == std::string::npos)
                        problems += fmt::format("missing `{}`\n", shown);
                }
                if (peak_kib() > peak_limit_kib)
                    problems += fmt::format("peak resident memory {} KiB\n", peak_kib());
                if (!problems.empty())
                    std::fprintf(stderr, "%s%s\n", problems.c_str(), text.substr(0, 2000).c_str());
                std::_Exit(problems.empty() ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// The resident memory of this process now, in KiB.
std::uint64_t resident_kib() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("VmRSS:")) return std::stoull(line.substr(6));
    }
    return 0;
}

// However large the range asked for, a read holds a few pages' worth at most: the piece of the
// file being read and the page being built, never the lines of the range or the file.
TEST_F(LargeFiles, AReadHoldsAFewPagesAtMost) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the sanitizers' own memory hides a bound this small";
#endif
    constexpr std::uint64_t page_kib = fs::tools::read::max_page_bytes / 1024;
    {
        std::ofstream out(root / "lines.txt", std::ios::binary);
        std::string line(90, 'x');
        for (int i = 1; i <= 500'000; ++i)
            out << fmt::format("{:07} {}\n", i, line);
        std::ofstream(root / "one.txt", std::ios::binary) << std::string(48 << 20, 'y');
        std::ofstream(root / "warm.txt", std::ios::binary)
            << std::string(3 * fs::tools::read::max_page_bytes, 'y') + "\nshort\n";
    }
    constexpr auto all = std::numeric_limits<std::uint64_t>::max();
    struct Case {
        std::string name;
        json arguments;
        std::uint64_t pages;  // held at most
    };
    // A read holds the piece of the file it reads and the page it builds, about 4 pages; the
    // bounds leave 2 pages more, as the kernel counts resident memory per processor and sums
    // those counts late. The files are 48 MiB, near 200 pages.
    std::vector<Case> cases{
        {"every line", {{"paths", {"lines.txt"}}, {"limit", all}}, 6},
        {"from the middle on", {{"paths", {"lines.txt"}}, {"offset", 250'000}, {"limit", all}}, 6},
        {"one long line", {{"paths", {"one.txt"}}, {"limit", all}}, 6},
        // each path's page is kept for the output, and the output joins them
        {"several files", {{"paths", {"lines.txt", "one.txt", "lines.txt"}}, {"limit", all}}, 10},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EXIT(
            {
                // The code of a read is paged in first: only what the read holds counts.
                (void)read({{"paths", {"warm.txt"}}, {"limit", 10}});
                auto before = resident_kib();
                auto text = read(c.arguments);
                auto growth = peak_kib() - before;
                auto growth_limit_kib = c.pages * page_kib;
                if (growth > growth_limit_kib || text.size() < page_kib)
                    std::fprintf(stderr, "grew by %llu KiB for %zu bytes\n",
                                 static_cast<unsigned long long>(growth), text.size());
                std::_Exit(growth <= growth_limit_kib && text.size() >= page_kib ? 0 : 1);
            },
            testing::ExitedWithCode(0), "");
    }
}

// Files read piece by piece read as the whole file would: characters, carriage returns and long
// lines across the pieces' bounds.
TEST_F(LargeFiles, ReadAcrossPiecesAsAWhole) {
    constexpr std::size_t piece = std::size_t{1} << 20;
    struct Case {
        std::string name;
        std::string content;
    };
    std::string before(piece - 1, 'a');
    std::vector<Case> cases = {
        {"a character across the bound", before + "\xc3\xa9" + "b\n"},
        {"a four-byte character across the bound",
         std::string(piece - 2, 'a') + "\xf0\x9f\x98\x80\n"},
        {"a carriage return before the bound", before + "\r\nnext\r\n"},
        {"a long line ended by CR LF", std::string(3 * piece, 'x') + "\r\nshort\r"},
        {"lines of 2000 and 2001 characters", std::string(2000, 'y') + "\r\n" +
                                                  std::string(2001, 'z') + "\n" +
                                                  std::string(2000, 'w') + "w\r\n\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        write("piece.txt", c.content);
        auto lines = fs::text::split_lines(c.content);
        std::string expected;
        for (std::size_t i = 0; i < lines.size(); ++i)
            expected +=
                fmt::format("{}{}: {}", i > 0 ? "\n" : "", i + 1, fs::text::shorten(lines[i], 0));
        EXPECT_EQ(read({{"paths", {"piece.txt"}}}), expected);
    }
    write("piece.txt", before + "\xc3" + "b\n");  // not UTF-8 past the first piece
    EXPECT_TRUE(read({{"paths", {"piece.txt"}}}).starts_with("00000000  61 61"));
}

}  // namespace
