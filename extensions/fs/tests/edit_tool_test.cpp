/*
 * Drives the edit tool as a model would: a test writes a file, sends JSON arguments through the
 * fixture, and checks the result or failure text and then the bytes left on disk. The cases cover
 * line endings, the rule of one occurrence, hints for text that is not found, the order of the
 * checks, and files changed since they were read. Messages are compared word for word, so
 * rewording one in the tool means changing it here. After several of the refusals the file is read
 * back to show that it was not written.
 */
#include "extensions/fs/src/tools/edit.hpp"

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/fs/tests/change_fixture.hpp"

namespace {

using fs::tools::edit::Edit;
using nlohmann::json;
namespace stdfs = std::filesystem;
using testing::HasSubstr;
using testing::StartsWith;
using namespace std::chrono_literals;

class EditTool : public fs_test::ChangeTree {
  protected:
    Call edit(const json& arguments) { return call<Edit>(arguments); }
    // Sends just the three required fields, so `replaceAll` keeps its default of false.
    Call edit(std::string_view path, std::string_view old_string, std::string_view new_string) {
        return edit({{"path", path}, {"oldString", old_string}, {"newString", new_string}});
    }
};

TEST_F(EditTool, DescribesItselfToTheModel) {
    auto info = Edit(*context).info();
    EXPECT_EQ(info.name, "fs_edit");
    EXPECT_FALSE(info.strict);
    EXPECT_EQ(info.description,
              "Replaces exact text in an existing file that you have read; `\\n` also matches "
              "Windows line endings.");
    // The schema is compared as serialized text, so a changed description, default or required
    // field shows up as well.
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"newString":{"description":"Replacement text. It must differ from `oldString`.","type":"string"},"oldString":{"description":"Exact text to replace. It must occur exactly once unless `replaceAll` is set.","type":"string"},"path":{"description":"Path relative to the workspace root, such as `src/main.rs`; avoid absolute paths.","type":"string"},"replaceAll":{"default":false,"description":"Replace every occurrence of `oldString`.","type":"boolean"}},"required":["path","oldString","newString"],"type":"object"})");
}

TEST_F(EditTool, ReplacesTheOneOccurrence) {
    auto file = write("src/a.txt", "one\ntwo\nthree\n");
    // The path is sent with a leading `./`, but the result and the title both carry the cleaned
    // form `src/a.txt`.
    auto edited = edit("./src/a.txt", "two", "2");
    EXPECT_EQ(
        edited.result.dump(),
        R"({"action":"updated","message":"Replaced 1 occurrence in `src/a.txt` at line 2.","path":"src/a.txt","replacements":1})");
    EXPECT_EQ(read(file), "one\n2\nthree\n");
    EXPECT_THAT(edited.view, StartsWith("✎ Edit src/a.txt · +1 −1"));
}

TEST_F(EditTool, LineEndingsFollowTheFile) {
    struct Case {
        std::string file, old_string, new_string, result;
    };
    // Two questions decide each row: was the old text found as sent, and what does the file use?
    // In the fifth row one break of four is CRLF, too few to be the majority, yet enough to
    // convert texts that were not found. In the last row three of four are CRLF, but the old text
    // matched with its own line feed, so the new text is left alone.
    for (const auto& [before, old_string, new_string, after] : std::vector<Case>{
             // Found as sent in a mostly-CRLF file: the new line breaks follow the file.
             {"a\r\nb\r\nc\r\n", "b", "x\ny", "a\r\nx\r\ny\r\nc\r\n"},
             {"a\nb\nc\n", "b", "x\ny", "a\nx\ny\nc\n"},
             {"abc", "b", "x\ny", "ax\nyc"},
             // Not found as sent: both are converted when the file has any CRLF.
             {"a\r\nb\r\nc\r\n", "a\nb", "X\nY", "X\r\nY\r\nc\r\n"},
             {"a\nb\r\nc\nd\n", "b\nc", "B\nC", "a\nB\r\nC\nd\n"},
             // Found as sent with a line feed in it: the new text stays as sent.
             {"a\nb\r\nc\r\nd\r\n", "a\nb", "x\ny", "x\ny\r\nc\r\nd\r\n"},
         }) {
        auto file = write("f.txt", before);
        auto edited = edit("f.txt", old_string, new_string);
        // The texts are printed as JSON so that `\r` and `\n` are visible in a failure report.
        EXPECT_EQ(edited.failure, "") << json(before).dump();
        EXPECT_EQ(read(file), after) << json(before).dump() << " " << json(old_string).dump();
    }
}

TEST_F(EditTool, TextsThatDifferOnlyInLineEndingsRewriteTheFileUnchanged) {
    auto file = write("f.txt", "a\r\nb\r\n");
    // The texts differ as sent, so they pass the check for equal texts. The old one is not found
    // until its line feed becomes CRLF, and by then both are the same. This still counts as one
    // replacement, and the CRLF already in the new text is not doubled.
    auto edited = edit("f.txt", "a\nb", "a\r\nb");
    EXPECT_EQ(edited.result["replacements"], 1);
    EXPECT_EQ(read(file), "a\r\nb\r\n");
}

TEST(EditLineEndings, MostlyCrlfAndCrlf) {
    EXPECT_FALSE(fs::tools::edit::mostly_crlf("no breaks"));
    // One CRLF out of two breaks is a tie, which is not a majority; the next line has two out of
    // three.
    EXPECT_FALSE(fs::tools::edit::mostly_crlf("a\r\nb\n"));
    EXPECT_TRUE(fs::tools::edit::mostly_crlf("a\r\nb\r\nc\n"));
    // Carriage returns without a line feed are not line breaks here.
    EXPECT_FALSE(fs::tools::edit::mostly_crlf("\r\r"));
    // Only bare line feeds gain a carriage return: the existing CRLF is not doubled and the lone
    // `\r` stays.
    EXPECT_EQ(fs::tools::edit::crlf("a\nb\r\nc\rd\n"), "a\r\nb\r\nc\rd\r\n");
    EXPECT_EQ(fs::tools::edit::list({3, 3, 7}), "3, 3, 7");
}

TEST_F(EditTool, SeveralOccurrencesNeedReplaceAll) {
    auto file = write("a.txt", "x\nx\ny x\n");
    EXPECT_EQ(edit("a.txt", "x", "z").failure,
              "oldString occurs 3 times in `a.txt`, at lines 1, 2, 3; add surrounding lines to "
              "make it unique or set replaceAll");
    EXPECT_EQ(read(file), "x\nx\ny x\n");
    // The flag is sent as a string with spaces around it, and it is still read as true. Other
    // words, such as `yes`, are refused.
    auto all =
        edit({{"path", "a.txt"}, {"oldString", "x"}, {"newString", "z"}, {"replaceAll", " true "}});
    EXPECT_EQ(all.result["message"], "Replaced 3 occurrences in `a.txt` at lines 1, 2, 3.");
    EXPECT_EQ(all.result["replacements"], 3);
    EXPECT_EQ(read(file), "z\nz\ny z\n");

    // With the flag set, a single match is fine, and the message falls back to the singular.
    auto one =
        edit({{"path", "a.txt"}, {"oldString", "y"}, {"newString", "w"}, {"replaceAll", true}});
    EXPECT_EQ(one.result["message"], "Replaced 1 occurrence in `a.txt` at line 3.");

    write("b.txt", "\naaaaa\n");
    EXPECT_EQ(edit("b.txt", "aa", "b").failure,
              "oldString occurs 2 times in `b.txt`, at lines 2, 2; add surrounding lines to "
              "make it unique or set replaceAll")
        << "occurrences do not overlap, and a line with two is listed twice";
}

TEST_F(EditTool, TextNotFoundGetsTheClosestMatch) {
    auto file = write("a.rs", "fn main() {\n    let x = 1;\n    println!(\"{}\", x);\n}\n");
    // The second line lacks the indentation it has in the file. A match that differs in whitespace
    // alone gets its own message, with the lines as they are in the file.
    EXPECT_EQ(edit("a.rs", "let x = 1;\nprintln!(\"{}\", x);", "").failure,
              "oldString was not found in `a.rs`, but lines 2–3 match it except for whitespace or "
              "indentation:\n    let x = 1;\n    println!(\"{}\", x);\nCopy the text exactly as it "
              "is in the file.");
    // Here a digit differs, so ignoring whitespace does not help and the most similar line is
    // offered instead. The empty new text is valid and would delete the match.
    EXPECT_EQ(edit("a.rs", "    let x = 2;", "").failure,
              "oldString was not found in `a.rs`; the most similar text is at line 2:\n    let x "
              "= 1;\nCompare it with oldString and copy the text exactly as it is in the file.");

    auto crlf = write("b.rs", "fn main() {\r\n    let x = 1;\r\n}\r\n");
    EXPECT_EQ(edit("b.rs", "fn main() {\nlet x = 2;", "").failure,
              "oldString was not found in `b.rs`; the most similar text is at lines 1–2:\nfn "
              "main() {\n    let x = 1;\nCompare it with oldString and copy the text exactly as it "
              "is in the file.")
        << "the converted text is searched, and lines are shown without carriage returns";
    EXPECT_EQ(read(file), "fn main() {\n    let x = 1;\n    println!(\"{}\", x);\n}\n");
}

TEST_F(EditTool, ChecksComeInOrder) {
    write("a.txt", "a\n");
    mkdir("dir");
    // A plain open of a FIFO for reading waits for a writer, so this row would hang if the file
    // type were checked after opening.
    run({"mkfifo", (root / "fifo").native()});
    // The byte 0xff cannot occur in UTF-8, so the file is refused and must keep its bytes.
    auto bad = write("bad.txt", "a\xff\n");
    struct Case {
        json arguments;
        std::string failure;
    };
    auto args = [](std::string_view path, std::string_view old_string,
                   std::string_view new_string) {
        return json{{"path", path}, {"oldString", old_string}, {"newString", new_string}};
    };
    // Rows that break two rules show which check comes first. `missing.txt` with an empty old
    // text, or with equal texts, reports the text and not the missing file, so both text checks
    // run before the disk is looked at. Field errors come from reading the arguments, ahead of
    // either.
    for (const auto& [arguments, failure] : std::vector<Case>{
             {{{"path", "a.txt"}, {"oldString", "a"}},
              "invalid fs_edit parameters: missing field `newString`"},
             {{{"path", "a.txt"}, {"oldString", "a"}, {"newString", "b"}, {"replaceAll", "yes"}},
              "invalid fs_edit parameters: replaceAll: invalid type: string \"yes\", expected a "
              "boolean"},
             {args("missing.txt", "", "b"),
              "oldString cannot be empty; use the write tool to create files"},
             {args("missing.txt", "a", "a"), "oldString and newString must be different"},
             {args("missing.txt", "a", "b"), "`missing.txt` does not exist"},
             {args("dir", "a", "b"), "`dir` is not a file"},
             {args("fifo", "a", "b"), "`fifo` is not a file"},
             {args("bad.txt", "a", "b"), "cannot edit non-UTF-8 file `bad.txt`"},
             {args("../a.txt", "a", "b"), fmt::format("path `{}` is outside file system root `{}`",
                                                      (base / "a.txt").native(), root.native())},
         }) {
        EXPECT_EQ(edit(arguments).failure, failure) << arguments.dump();
    }
    EXPECT_EQ(read(bad), "a\xff\n");
}

TEST_F(EditTool, TitlesNameTheFile) {
    write("a.txt", "a\n");
    EXPECT_THAT(edit("./a.txt", "a", "b").view, StartsWith("✎ Edit a.txt"));
    // A path that does not exist is still named in the title. Without valid arguments there is no
    // path to show, and the title says `a file`.
    EXPECT_THAT(edit("not/there.txt", "a", "b").view, StartsWith("✎ Edit not/there.txt"));
    EXPECT_THAT(edit({{"path", "a.txt"}}).view, StartsWith("✎ Edit a file"));
}

TEST_F(EditTool, RefusesAFileChangedSinceTheSessionReadIt) {
    auto file = write("a.txt", "one\n");
    // The file was modified an hour ago and read half an hour ago, so the first edit is allowed.
    set_modified(file, now - 1h);
    read_at("a.txt", now - 30min);
    Edit tool(*context);
    auto first = call(tool, {{"path", "a.txt"}, {"oldString", "one"}, {"newString", "two"}});
    ASSERT_EQ(first.failure, "");
    // Puts the first edit into the session, ending at a time taken after its write. Without this
    // record the last known read would be 30 minutes old, the file would look newer than it, and
    // the second edit would be refused.
    record("fs_edit", {}, now - 1min, std::chrono::system_clock::now(), first.outcome);
    EXPECT_EQ(call(tool, {{"path", "a.txt"}, {"oldString", "two"}, {"newString", "three"}}).failure,
              "")
        << "an edit counts from its own result";

    read_at("a.txt", now + 1h);
    // One nanosecond after the latest read is enough to refuse. The read is dated an hour ahead so
    // that it is later than the writes made above.
    set_modified(file, now + 1h + 1ns);
    EXPECT_EQ(
        call(tool, {{"path", "a.txt"}, {"oldString", "three"}, {"newString", "four"}}).failure,
        "`a.txt` changed since you last read it; read it again before changing it");
    EXPECT_EQ(read(file), "three\n");
}

}  // namespace
