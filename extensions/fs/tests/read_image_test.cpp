/*
 * Checks the tool that returns an image of the workspace, at two levels: the static
 * ReadImage::run, which gives the contents and view or an error text, and the task from invoke(),
 * whose rendered title and outcome are followed through advance(). The cases fix three rules: the
 * type comes from the leading bytes and not from the file name, the data is passed on unchanged,
 * and files above the size limit or that are not regular files are refused with a message.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "extensions/common/view.hpp"
#include "extensions/fs/src/tools/read_image.hpp"
#include "extensions/fs/tests/fixture.hpp"

namespace {

using core::session::File;
using core::session::ToolOutcome;
using fs::tools::read_image::ReadImage;
using nlohmann::json;
namespace view = extension_common::view;

// Eight bytes long; the tests subtract 8 when they pad an image to an exact size.
const std::string png_signature = "\x89PNG\r\n\x1a\n";

// Folds success and failure into one string, so a case can compare either with a single
// expectation. It looks only at the first content and needs it to be a File; std::get throws
// otherwise.
class ReadImageTool : public fs_test::WorkspaceTree {
  protected:
    // The media type of the image returned, or the failure message.
    std::string result(const std::string& path) {
        auto read = ReadImage::run(*context, {{"path", path}});
        if (!read) return read.error();
        return std::get<File>(read->contents.at(0).kind).media_type;
    }
};

TEST_F(ReadImageTool, DescribesItselfToTheModel) {
    auto info = ReadImage(*context).info();
    EXPECT_EQ(info.name, "fs_read_image");
    EXPECT_EQ(
        info.description,
        "Shows a PNG, JPEG, GIF, or WebP image file of the workspace, such as a screenshot or "
        "a diagram. Images of up to 3.6 MB are returned as they are.");
    // The schema is compared as dumped text, so a change to the wording or to the allowed fields
    // shows up here.
    EXPECT_EQ(
        info.parameters.dump(),
        R"({"additionalProperties":false,"properties":{"path":{"description":"Path relative to the workspace root, such as `docs/logo.png`; avoid absolute paths.","type":"string"}},"required":["path"],"type":"object"})");
}

TEST_F(ReadImageTool, RecognisesImagesByTheirBytes) {
    struct Case {
        const char* name;
        std::string bytes;
        const char* result;
    };
    // Serves both as the end of the expected message and as the mark of a failing case in the
    // table.
    const char* not_image = "is not a PNG, JPEG, GIF, or WebP image";
    // The names mislead on purpose: picture.jpg holds a PNG and logo.png plain text. short.png has
    // 7 of the 8 signature bytes, so a partial match must not count.
    for (const auto& [name, bytes, expected] : {
             Case{"picture.jpg", png_signature + "rest", "image/png"},
             Case{"short.png", png_signature.substr(0, 7), not_image},
             Case{"jpeg", "\xFF\xD8\xFF", "image/jpeg"},
             Case{"gif89", "GIF89a...", "image/gif"},
             Case{"gif87", "GIF87a", "image/gif"},
             Case{"gif88", "GIF88a...", not_image},
             Case{"webp", "RIFF\xff\xff\xff\xffWEBPVP8 ", "image/webp"},
             Case{"wave", "RIFF\x10\0\0\0WAVEfmt ", not_image},
             Case{"logo.png", "just text\n", not_image},
             Case{"empty", "", not_image},
         }) {
        write(name, bytes);
        auto got = result(name);
        // Compares the characters, not the pointers; a failure also needs the file name put in
        // front.
        if (std::string_view(expected) == not_image) {
            EXPECT_EQ(got, std::string("`") + name + "` " + not_image) << name;
        } else {
            EXPECT_EQ(got, expected) << name;
        }
    }
}

TEST_F(ReadImageTool, ReturnsTheBytesUnchangedWithDetails) {
    // 1536 bytes in all, which is 1.5 times 1024 and gives the `1.5 KB` of the view.
    std::string bytes = png_signature + std::string(1536 - 8, '\0');
    write("img/a.png", bytes);
    auto read = ReadImage::run(*context, {{"path", "img/a.png"}});
    ASSERT_TRUE(read);
    ASSERT_EQ(read->contents.size(), 1u);
    const auto& file = std::get<File>(read->contents[0].kind);
    EXPECT_EQ(file.data, std::vector<std::uint8_t>(bytes.begin(), bytes.end()));
    EXPECT_EQ(view::text(read->spans), "image/png · 1.5 KB");
}

TEST_F(ReadImageTool, SizeLimitIsJudgedBeforeReading) {
    // Exactly at the limit of 3,750,000 bytes, which is still accepted; one byte more is not.
    // Divided by 1024 twice, both come to about 3.58, so the message shows 3.6 MB for the file and
    // for the limit.
    write("limit.png", png_signature + std::string(3'750'000 - 8, 'x'));
    EXPECT_EQ(result("limit.png"), "image/png");
    write("over.png", png_signature + std::string(3'750'001 - 8, 'x'));
    EXPECT_EQ(result("over.png"),
              "`over.png` has 3.6 MB, more than the 3.6 MB of an image that models accept");
}

TEST_F(ReadImageTool, RefusesWhatIsNotAFile) {
    mkdir("dir");
    EXPECT_EQ(result("dir"), "`dir` is not a file");
    // Opening a pipe for reading blocks until a writer appears, so the type has to be checked
    // without a plain blocking open, or this test would hang.
    run({"mkfifo", (root / "fifo").native()});
    EXPECT_EQ(result("fifo"), "`fifo` is not a file");
    EXPECT_EQ(result("missing.png"), "`missing.png` does not exist");
    auto outside = ReadImage::run(*context, {{"path", "../x.png"}});
    ASSERT_FALSE(outside);
    EXPECT_THAT(outside.error(), testing::HasSubstr("is outside file system root"));
    auto extra = ReadImage::run(*context, {{"path", "a.png"}, {"size", 1}});
    ASSERT_FALSE(extra);
    EXPECT_EQ(extra.error(),
              "invalid fs_read_image parameters: size: unknown field `size`, expected `path`");
}

TEST_F(ReadImageTool, TitlesAndTask) {
    write("logo.png", png_signature);
    // The path is given as `./logo.png`, but the title shows it without the leading `./`.
    auto task = ReadImage(*context).invoke({{"path", "./logo.png"}}, {});
    EXPECT_THAT(view::text(task->render()), testing::HasSubstr("View logo.png"));
    auto outcome = task->advance();
    ASSERT_TRUE(outcome);
    EXPECT_TRUE(std::holds_alternative<ToolOutcome::Output>(outcome->kind));
    EXPECT_THAT(view::text(task->render()), testing::HasSubstr("image/png · 8 B"));

    // Arguments that do not parse leave no path to show, so the title falls back to a general one;
    // rendering must still work.
    auto bad = ReadImage(*context).invoke({{"path", "logo.png"}, {"x", 1}}, {});
    EXPECT_THAT(view::text(bad->render()), testing::HasSubstr("View an image"));
}

}  // namespace
