#include <atomic>
#include <functional>
#include <random>
#include <thread>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "extensions/common/view.hpp"
#include "extensions/fs/src/tools/edit.hpp"
#include "extensions/fs/src/tools/grep.hpp"
#include "extensions/fs/src/tools/read.hpp"
#include "extensions/fs/src/tools/read_image.hpp"
#include "extensions/fs/src/tools/write.hpp"
#include "extensions/fs/tests/change_fixture.hpp"
#include "platform/tests/folder_swapper.hpp"

namespace {

namespace stdfs = std::filesystem;
using core::session::Content;
using core::session::ToolOutcome;

const std::string png_signature = "\x89PNG\r\n\x1a\n";

// A program in the workspace swaps a folder for a link to a folder outside, and back, while the
// tools read the files in it: whatever a call returns or shows, it never holds what is outside.
class ReadRaces : public fs_test::ChangeTree {
  protected:
    // Everything a call gives back: its view, the texts, JSON and files of its output, or its
    // failure.
    std::string everything(core::extension::tool::Tool& tool, const nlohmann::json& arguments) {
        auto task = tool.invoke(arguments, session);
        auto outcome = task->advance();
        if (!outcome) return "the call did not finish";
        std::string all = extension_common::view::text(task->render());
        if (const auto* output = std::get_if<ToolOutcome::Output>(&outcome->kind)) {
            for (const auto& content : output->contents) {
                if (const auto* text = std::get_if<Content::Text>(&content.kind)) all += text->text;
                if (const auto* json = std::get_if<Content::Json>(&content.kind))
                    all += json->value.dump();
                if (const auto* file = std::get_if<core::session::File>(&content.kind))
                    all.append(file->data.begin(), file->data.end());
            }
        } else if (const auto* failure = std::get_if<ToolOutcome::Failure>(&outcome->kind)) {
            all += failure->message;
        }
        return all;
    }
};

TEST_F(ReadRaces, AFolderSwappedForALinkNeverLetsOutsideContentIn) {
    auto outside = base / "outside";
    // The files lie deep below the folder swapped, so that resolving them takes long enough for
    // the swap to come between resolving and opening.
    stdfs::path deep;
    for (int i = 0; i < 40; ++i)
        deep /= "d";
    write(root / "sub" / deep / "a.txt", "inside text\n");
    write(root / "sub" / deep / "image.png", png_signature + "inside");
    write(outside / deep / "a.txt", "OUTSIDE text\n");
    write(outside / deep / "image.png", png_signature + "OUTSIDE");
    auto a = ("sub" / deep / "a.txt").native();
    auto image = ("sub" / deep / "image.png").native();
    stdfs::create_directory_symlink(outside, root / "sub.link");
    read_at(a, now + std::chrono::hours(1));

    platform::tests::FolderSwapper swapper(root / "sub", root / "sub.link");

    fs::tools::read::Read read_tool(*context);
    fs::tools::read_image::ReadImage image_tool(*context);
    fs::tools::grep::Grep grep(*context);
    fs::tools::edit::Edit edit(*context);
    fs::tools::write::Write overwrite(*context);
    struct Case {
        std::string tool;
        std::function<std::string()> call;
    };
    std::vector<Case> cases{
        {"fs_read",
         [&] {
             return everything(read_tool, {{"paths", {a}}});
         }},
        {"fs_read of two paths",
         [&] {
             return everything(read_tool, {{"paths", {a, image}}});
         }},
        {"fs_read_image",
         [&] {
             return everything(image_tool, {{"path", image}});
         }},
        {"fs_grep",
         [&] {
             return everything(grep, {{"pattern", "text"}});
         }},
        // A hint shows the closest lines of the file; the file's old lines go into the view.
        {"fs_edit",
         [&] {
             return everything(edit,
                               {{"path", a}, {"oldString", "OUTSIDE texx"}, {"newString", "x"}});
         }},
        {"fs_write",
         [&] {
             return everything(overwrite, {{"path", a}, {"content", "inside text\n"}});
         }},
    };
    constexpr int tries = 300;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.tool);
        int leaked = 0;
        std::string example;
        for (int i = 0; i < tries; ++i) {
            auto all = c.call();
            if (all.find("OUTSIDE") != std::string::npos) {
                ++leaked;
                example = all;
            }
        }
        EXPECT_EQ(leaked, 0) << "of " << tries << " calls, for example:\n" << example;
    }
    EXPECT_EQ(read(outside / deep / "a.txt"), "OUTSIDE text\n");
}

}  // namespace
