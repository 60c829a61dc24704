#include <atomic>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/fs/src/tools/edit.hpp"
#include "extensions/fs/src/tools/patch.hpp"
#include "extensions/fs/src/tools/write.hpp"
#include "extensions/fs/tests/change_fixture.hpp"
#include "platform/terminal.hpp"
#include "platform/tests/file_facts.hpp"
#include "platform/tests/limited_child.hpp"

namespace {

namespace stdfs = std::filesystem;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::IsEmpty;

// What the machine refuses while a tool replaces or creates a file: the tool fails, and the file
// is as it was (or absent) with nothing left beside it.
class WriteFaults : public fs_test::ChangeTree {
  protected:
    std::vector<std::string> names(const stdfs::path& directory) {
        std::vector<std::string> result;
        for (const auto& entry : stdfs::directory_iterator(directory))
            result.push_back(entry.path().filename().native());
        std::sort(result.begin(), result.end());
        return result;
    }

    // Runs the call in a child whose files may not grow past `limit` bytes, set up as korvel
    // sets itself up; the failure it reports.
    template <class T>
    std::string call_limited(std::uint64_t limit, const nlohmann::json& arguments) {
        auto end = platform::tests::run_limited(limit, [&] {
            platform::terminal::ignore_write_signals();
            auto call = this->call<T>(arguments);
            return call.failure.empty() ? std::string("succeeded") : call.failure;
        });
        EXPECT_EQ(end.signal, std::nullopt) << "the child was killed";
        EXPECT_EQ(end.exit_code, 0);
        return end.output;
    }
};

std::string numbered_lines(int count) {
    std::string text;
    for (int i = 1; i <= count; ++i)
        text += fmt::format("line {:04}\n", i);
    return text;
}

// The file is already larger than the limit (it was written before the limit was set), so that
// no write of its own content could put it back either.
TEST_F(WriteFaults, ReplacingPastTheFileSizeLimitFailsAndKeepsTheFile) {
    const std::string original = numbered_lines(1000);  // 10000 bytes
    const std::string grown(8000, 'x');
    struct Case {
        std::string tool;
        std::function<std::string()> run;
    };
    std::vector<Case> cases{
        {"fs_patch",
         [&] {
             return call_limited<fs::tools::patch::Patch>(
                 8192, {{"patchText", "--- a/big.txt\n+++ b/big.txt\n@@ -1 +1 @@\n-line 0001\n+" +
                                          grown + "\n"}});
         }},
        {"fs_edit",
         [&] {
             return call_limited<fs::tools::edit::Edit>(
                 8192, {{"path", "big.txt"}, {"oldString", "line 0001"}, {"newString", grown}});
         }},
        {"fs_write",
         [&] {
             return call_limited<fs::tools::write::Write>(
                 8192, {{"path", "big.txt"}, {"content", original + grown}});
         }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        auto file = write("big.txt", original);
        read_at("big.txt", now + std::chrono::hours(1));
        EXPECT_THAT(c.run(), HasSubstr("File too large (os error 27)"));
        auto now_there = read(file);
        EXPECT_EQ(now_there.size(), original.size());
        EXPECT_TRUE(now_there == original);
        EXPECT_THAT(names(root), ElementsAre("big.txt"));
    }
}

TEST_F(WriteFaults, ANewFilePastTheFileSizeLimitIsNotLeftBehind) {
    auto failure = call_limited<fs::tools::write::Write>(
        4096, {{"path", "notes/new.txt"}, {"content", std::string(10000, 'n')}});
    EXPECT_THAT(failure, HasSubstr("File too large (os error 27)"));
    EXPECT_THAT(names(root / "notes"), IsEmpty());
}

TEST_F(WriteFaults, ANewFileOnAFullDiskIsNotLeftBehind) {
    auto disk = mkdir("disk");
    if (auto mounted = platform::tests::mount_tmpfs(disk, 1 << 20); !mounted) {
        GTEST_SKIP() << "cannot mount a small tmpfs here: " << mounted.error().message();
    }
    struct Unmount {
        stdfs::path folder;
        ~Unmount() { platform::tests::unmount(folder); }
    } unmount{disk};
    auto call = this->call<fs::tools::write::Write>(
        {{"path", "disk/new.txt"}, {"content", std::string(1500000, 'n')}});
    EXPECT_EQ(call.failure, "No space left on device (os error 28)");
    EXPECT_THAT(names(disk), IsEmpty());
}

// The second of four files fails: the first is put back, the last two were never written and are
// the same files still, and only the file that failed is named.
TEST_F(WriteFaults, AFailedPatchPutsBackOnlyWhatItWrote) {
    write("a.txt", "a\n");
    write("b.txt", "b\n");
    auto linked = write("c.txt", "c\n");
    stdfs::create_hard_link(linked, root / "c-link.txt");
    auto plain = write("d.txt", "d\n");
    auto linked_before = platform::tests::facts(linked);
    auto plain_before = platform::tests::facts(plain);
    auto update = [](std::string_view name, std::string_view from, std::string_view to) {
        return fmt::format("--- a/{0}\n+++ b/{0}\n@@ -1 +1 @@\n-{1}\n+{2}\n", name, from, to);
    };
    auto failure = call_limited<fs::tools::patch::Patch>(
        4096,
        {{"patchText", update("a.txt", "a", "A") + update("b.txt", "b", std::string(8000, 'B')) +
                           update("c.txt", "c", "C") + update("d.txt", "d", "D")}});
    EXPECT_EQ(failure, "failed to write `b.txt`: File too large (os error 27)");
    EXPECT_EQ(read(root / "a.txt"), "a\n");
    EXPECT_EQ(read(root / "b.txt"), "b\n");
    EXPECT_EQ(read(linked), "c\n");
    EXPECT_EQ(read(plain), "d\n");
    EXPECT_EQ(platform::tests::facts(linked), linked_before);
    EXPECT_EQ(platform::tests::facts(plain), plain_before);
    EXPECT_THAT(names(root), ElementsAre("a.txt", "b.txt", "c-link.txt", "c.txt", "d.txt"));
}

// A crash while a file was written leaves its temporary file; the next write of it removes that
// when it holds nothing the file lacks.
TEST_F(WriteFaults, ALeftoverOfAnInterruptedWriteGoesWithTheNextWrite) {
    write("a.txt", "old");
    auto hour_ago = std::chrono::file_clock::now() - std::chrono::hours(1);
    for (auto name : {".a.txt.korvel-x1Y2z3", ".b.txt.korvel-x1Y2z3", ".a.txt.korvel-n3w000"}) {
        write(name, std::string_view(name).ends_with("n3w000") ? std::string(100000, 'x') : "old");
        stdfs::last_write_time(root / name, hour_ago);
    }
    EXPECT_EQ(call<fs::tools::write::Write>({{"path", "a.txt"}, {"content", "new"}}).failure, "");
    EXPECT_EQ(read(root / "a.txt"), "new");
    EXPECT_THAT(names(root), ElementsAre(".a.txt.korvel-n3w000", ".b.txt.korvel-x1Y2z3", "a.txt"))
        << "only the leftover of the file written that holds its content goes";
}

// A program in the workspace swaps the file for a link to a file outside, and back, while the
// tools write it: whatever a call does, it never writes through the link.
TEST_F(WriteFaults, AFileSwappedForALinkNeverSendsTheWriteOutside) {
    auto outside = base / "outside" / "secret.txt";
    stdfs::create_directories(outside.parent_path());
    std::ofstream(outside) << "secret";
    write("a.txt", "inside");
    std::atomic<bool> done = false;
    std::jthread swapper([&] {
        std::error_code ignored;
        while (!done) {
            stdfs::create_symlink(outside, root / "link.swap", ignored);
            stdfs::rename(root / "link.swap", root / "a.txt", ignored);
            std::ofstream(root / "file.swap") << "inside";
            stdfs::rename(root / "file.swap", root / "a.txt", ignored);
        }
    });
    read_at("a.txt", now + std::chrono::hours(1));
    for (int i = 0; i < 200; ++i) {
        (void)call<fs::tools::write::Write>({{"path", "a.txt"}, {"content", fmt::format("{}", i)}});
        (void)call<fs::tools::edit::Edit>(
            {{"path", "a.txt"}, {"oldString", "inside"}, {"newString", "edited"}});
    }
    done = true;
    swapper.join();
    EXPECT_EQ(read(outside), "secret");
    EXPECT_THAT(names(outside.parent_path()), ElementsAre("secret.txt"));
}

}  // namespace
