/*
 * Calls the `fs_write` tool on a real directory and checks the three things a call gives back, its
 * result, its failure text and its view, together with what is then on disk. Refusals are followed
 * in many tests by a look at the file, because a refused call must leave it as it was. Several
 * tests turn on one rule: a file whose modification time is later than the session's recorded read
 * is refused. They set both times by hand, so the order of `read_at`, `set_modified` and the call
 * matters.
 */
#include "extensions/fs/src/tools/write.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/change_fixture.hpp"

namespace {

using fs::tools::write::Write;
using nlohmann::json;
namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;

class WriteTool : public fs_test::ChangeTree {
  protected:
    // For tests in which each call stands alone. A test that needs the same tool object for
    // several calls passes it to `call` itself.
    Call write_call(const json& arguments) { return call<Write>(arguments); }
};

TEST_F(WriteTool, DescribesItselfToTheModel) {
    auto info = Write(*context).info();
    EXPECT_EQ(info.name, "fs_write");
    EXPECT_TRUE(info.strict);
    EXPECT_EQ(info.description,
              "Creates a file or replaces its whole content; missing parent directories are "
              "created.");
    // Compared as text, so a changed description, key or order of the required fields fails here.
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"content":{"description":"Complete content of the file.","type":"string"},"path":{"description":"Path relative to the workspace root, such as `src/main.rs`; avoid absolute paths.","type":"string"}},"required":["path","content"],"type":"object"})");
}

TEST(WriteCounts, CountLinesAndBytes) {
    struct Case {
        std::string content;
        std::string counts;
    };
    // A line is counted for each newline, plus one for text after the last: "a\n\nb" has two
    // newlines and a rest, so 3. Bytes are counted rather than characters: "é\n" is 2 + 1 = 3.
    for (const auto& [content, counts] : std::vector<Case>{
             {"", "0 lines (0 bytes)"},
             {"x", "1 line (1 byte)"},
             {"x\n", "1 line (2 bytes)"},
             {"\n", "1 line (1 byte)"},
             {"a\r\nb", "2 lines (4 bytes)"},
             {"a\n\nb", "3 lines (4 bytes)"},
             {"é\n", "1 line (3 bytes)"},
         }) {
        // Printed as JSON so that line breaks in the content show as escapes in the message.
        EXPECT_EQ(fs::tools::write::counts(content), counts) << json(content).dump();
    }
}

TEST_F(WriteTool, CreatesAFileWithItsParentsByteForByte) {
    auto created = write_call({{"path", "new/deep/file.txt"}, {"content", "a\r\nb"}});
    EXPECT_EQ(
        created.result.dump(),
        R"({"action":"added","message":"Created `new/deep/file.txt` with 2 lines (4 bytes).","path":"new/deep/file.txt"})");
    EXPECT_EQ(read(root / "new/deep/file.txt"), "a\r\nb") << "no newline added, no conversion";
    EXPECT_THAT(created.view, StartsWith("+ Create new/deep/file.txt · +2"));

    // Empty content is a valid request: it must create an empty file and not be taken for a
    // missing argument.
    auto empty = write_call({{"path", "empty.txt"}, {"content", ""}});
    EXPECT_EQ(empty.result["message"], "Created `empty.txt` with 0 lines (0 bytes).");
    EXPECT_TRUE(stdfs::is_regular_file(root / "empty.txt"));
    EXPECT_EQ(stdfs::file_size(root / "empty.txt"), 0u);
}

TEST_F(WriteTool, OverwritesAFileTheSessionNeverRead) {
    auto file = write("a.txt", "old\n");
    // The file looks freshly changed, but no read is on record to compare that time with, so the
    // write goes through.
    set_modified(file, now + 1h);
    // The leading `./` is dropped in the result, which names the file `a.txt`.
    auto written = write_call({{"path", "./a.txt"}, {"content", "new\n"}});
    EXPECT_EQ(
        written.result.dump(),
        R"({"action":"updated","message":"Overwrote `a.txt` with 1 line (4 bytes).","path":"a.txt"})");
    EXPECT_EQ(read(file), "new\n");
    EXPECT_THAT(written.view, StartsWith("✎ Write a.txt · +1 −1"));

    auto same = write_call({{"path", "a.txt"}, {"content", "new\n"}});
    EXPECT_EQ(same.result["action"], "updated") << "identical content still overwrites";
    EXPECT_EQ(same.result["message"], "Overwrote `a.txt` with 1 line (4 bytes).");
}

TEST_F(WriteTool, RefusesAFileChangedSinceTheSessionReadIt) {
    auto file = write("a.txt", "old\n");
    read_at("a.txt", now);
    // The smallest step after the read must count as a change, so the times may not be rounded to
    // seconds before they are compared.
    set_modified(file, now + 1ns);
    auto refused = write_call({{"path", "a.txt"}, {"content", "new\n"}});
    EXPECT_EQ(refused.failure,
              "`a.txt` changed since you last read it; read it again before changing it");
    EXPECT_EQ(read(file), "old\n");
    EXPECT_THAT(refused.view, StartsWith("✎ Write a.txt")) << "a failure shows no details";
    EXPECT_THAT(refused.view, testing::Not(HasSubstr("·")));

    // Equal times count as unchanged; only a later modification is refused.
    set_modified(file, now);
    EXPECT_EQ(write_call({{"path", "a.txt"}, {"content", "new\n"}}).result["action"], "updated")
        << "a file unchanged since the read may be written";
}

TEST_F(WriteTool, ALaterWriteCountsFromTheEarlierWritesResult) {
    auto file = write("a.txt", "old\n");
    // The read falls one minute after the last change, so the first write is allowed.
    read_at("a.txt", now - 1min);
    set_modified(file, now - 2min);
    // One tool object serves all three calls. The second is still refused, which shows that the
    // tool does not count its own earlier write; the recorded result is what makes the third
    // succeed.
    Write tool(*context);
    auto first = call(tool, {{"path", "a.txt"}, {"content", "one\n"}});
    ASSERT_EQ(first.failure, "");
    EXPECT_THAT(call(tool, {{"path", "a.txt"}, {"content", "two\n"}}).failure,
                HasSubstr("changed since you last read it"))
        << "without its result, the first write is a change after the read";
    // The agent loop records the result after the write, so the write falls before it.
    record("fs_write", {{"path", "a.txt"}, {"content", "one\n"}}, now - 1min,
           std::chrono::system_clock::now(), first.outcome);
    EXPECT_EQ(call(tool, {{"path", "a.txt"}, {"content", "two\n"}}).failure, "");
    EXPECT_EQ(read(file), "two\n");
}

TEST_F(WriteTool, RefusesWhatIsNoFile) {
    mkdir("dir");
    auto directory = write_call({{"path", "dir"}, {"content", "x"}});
    EXPECT_EQ(directory.failure, "`dir` is a directory");
    EXPECT_TRUE(stdfs::is_directory(root / "dir"));

    run({"mkfifo", (root / "fifo").native()});
    EXPECT_EQ(write_call({{"path", "fifo"}, {"content", "x"}}).failure, "`fifo` is not a file")
        << "refused before it is opened, so the call does not block";

    write("a.txt", "x");
    // The parent in this path is a regular file, so no directory can be created there and the
    // system's own error is passed on.
    EXPECT_EQ(write_call({{"path", "a.txt/b"}, {"content", "x"}}).failure,
              "Not a directory (os error 20)");
}

TEST_F(WriteTool, StaysInsideTheWorkspace) {
    auto outside = write_call({{"path", "../x.txt"}, {"content", "x"}});
    // The message names the resolved path: `../x.txt` from `root` becomes `x.txt` in `base`. The
    // view keeps the path as it was given.
    EXPECT_EQ(outside.failure, fmt::format("path `{}` is outside file system root `{}`",
                                           (base / "x.txt").native(), root.native()));
    EXPECT_THAT(outside.view, StartsWith("+ Create ../x.txt"));
    EXPECT_FALSE(stdfs::exists(base / "x.txt"));

    stdfs::create_directories(base / "elsewhere");
    // `out/x.txt` looks as if it were inside the workspace, and only following the link shows that
    // it is not. The failure therefore names the directory the link leads to.
    stdfs::create_symlink(base / "elsewhere", root / "out");
    EXPECT_THAT(write_call({{"path", "out/x.txt"}, {"content", "x"}}).failure,
                StartsWith("path `" + (base / "elsewhere").native() + "` is outside"));
    EXPECT_FALSE(stdfs::exists(base / "elsewhere/x.txt"));
}

TEST_F(WriteTool, WritesThroughALinkToItsTarget) {
    auto target = write("dir/target.txt", "old");
    stdfs::create_symlink("dir/target.txt", root / "link");
    auto written = write_call({{"path", "link"}, {"content", "new"}});
    // The result names the file that was really changed, not the link it was reached by.
    EXPECT_EQ(written.result["path"], "dir/target.txt");
    EXPECT_EQ(read(target), "new");
    // Replacing the entry at the given path would have turned the link into a regular file and
    // left the target old.
    EXPECT_TRUE(stdfs::is_symlink(root / "link"));
}

TEST_F(WriteTool, ReplacesAFileThatIsNotUtf8) {
    // The byte 0xFF does not occur in valid UTF-8. The old content is needed only for the view, so
    // it must not stop the write.
    auto file = write("bin.dat", "a\xff\n");
    auto written = write_call({{"path", "bin.dat"}, {"content", "a\n"}});
    EXPECT_EQ(written.result["action"], "updated");
    EXPECT_THAT(written.view, HasSubstr("a\xEF\xBF\xBD")) << "the old text shows U+FFFD";
    EXPECT_EQ(read(file), "a\n");
}

TEST_F(WriteTool, ArgumentsThatAreNoRecordFailWithTheirMessage) {
    struct Case {
        json arguments;
        std::string failure;
    };
    for (const auto& [arguments, failure] : std::vector<Case>{
             {{{"path", "a.txt"}}, "invalid fs_write parameters: missing field `content`"},
             {{{"path", 1}, {"content", "x"}},
              "invalid fs_write parameters: path: invalid type: integer `1`, expected a string"},
             {{{"path", "a.txt"}, {"content", "x"}, {"mode", "0644"}},
              "invalid fs_write parameters: mode: unknown field `mode`, expected `path` or "
              "`content`"},
         }) {
        auto failed = write_call(arguments);
        EXPECT_EQ(failed.failure, failure);
        // The view falls back to a general title, even in the cases that do carry a usable `path`.
        EXPECT_THAT(failed.view, StartsWith("✎ Write a file"));
    }
    // Has to come before the next call, which creates this very file and expects "added".
    EXPECT_FALSE(stdfs::exists(root / "a.txt"));
    EXPECT_EQ(write_call(json::array({"a.txt", "x"})).result["action"], "added")
        << "the fields may come in order as an array";
}

TEST_F(WriteTool, RefusesAReadOnlyFile) {
    KORVEL_UNPRIVILEGED();
    auto file = write("a.txt", "old");
    // Replacing a file by renaming another over it needs write permission only on the directory,
    // so the file's own mode would not stop that. The tool has to refuse all the same.
    stdfs::permissions(file, stdfs::perms(0444));
    EXPECT_EQ(write_call({{"path", "a.txt"}, {"content", "new"}}).failure,
              "Permission denied (os error 13)");
    EXPECT_EQ(read(file), "old");
}

}  // namespace
