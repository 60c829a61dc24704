#include "tui/src/image/image.hpp"

#include <gtest/gtest.h>

#include "tui/src/image/clipboard.hpp"
#include "tui/src/image/path.hpp"
#include "tui/tests/folder.hpp"

namespace tui::image {
namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view text) {
    return Bytes(text.begin(), text.end());
}

const Bytes signature = bytes(std::string_view("\x89PNG\r\n\x1a\n", 8));

TEST(ImageTest, MediaTypeFollowsTheSignature) {
    struct Case {
        std::string data;
        std::optional<std::string_view> type;
    };
    for (const auto& test : std::vector<Case>{
             {std::string("\x89PNG\r\n\x1a\n", 8), "image/png"},
             {std::string("\x89PNG\r\n\x1a", 7), std::nullopt},
             {"\xff\xd8\xff", "image/jpeg"},
             {"\xff\xd8", std::nullopt},
             {"GIF87a", "image/gif"},
             {"GIF89a...", "image/gif"},
             {"GIF88a", std::nullopt},
             {"RIFF\x10\x20\x30\x40WEBP", "image/webp"},
             {"RIFF\x10\x20\x30\x40WEB", std::nullopt},
             {"RIFF\x10\x20\x30\x40WAVE", std::nullopt},
             {"%PDF-1.7", std::nullopt},
             {"", std::nullopt},
         }) {
        EXPECT_EQ(media_type(bytes(test.data)), test.type) << test.data;
        auto made = file(bytes(test.data));
        EXPECT_EQ(made.has_value(), test.type.has_value()) << test.data;
        if (made) {
            EXPECT_EQ(*made, (core::session::File{std::string(*test.type), bytes(test.data)}));
        }
    }
}

TEST(ImageTest, DecodeHexReadsPairsAndTheRawDataNotation) {
    struct Case {
        std::string text;
        std::optional<Bytes> decoded;
    };
    for (const auto& test : std::vector<Case>{
             {"89-50-4E-47-0D-0A-1A-0A\r\n", signature},
             {"89504e470d0a1a0a", signature},
             {"\u00abdata PNGf89504E470D0A1A0A\u00bb", signature},
             {"  \u00abdata PNGf00\u00bb\n", Bytes{0}},
             {"\u00abdata PNGf\u00bb", std::nullopt},  // 13 bytes
             {"\u00abdata \u00bb", std::nullopt},      // 9 bytes
             {"", std::nullopt},
             {"\n", std::nullopt},
             {"-", std::nullopt},
             {"89-50-4", std::nullopt},
             {"8G", std::nullopt},
             {"0x12", std::nullopt},
         }) {
        EXPECT_EQ(clipboard::decode_hex(test.text), test.decoded) << test.text;
    }
}

TEST(ImageTest, APastedPathNamesAnImageFileByItsContent) {
    testing::Folder folder;
    auto shot = folder.write("My Pictures/shot.png", testing::png());
    folder.write("100%.png", testing::png());
    auto jpeg = folder.write("image.png", "\xff\xd8\xff\xe0 not quite a JPEG");
    auto big = folder.write("big.png", testing::png(std::string(25'000'000, 'x')));
    auto text = folder.write("notes.txt", "just text");
    std::filesystem::create_directories(folder / "folder.png");
    std::filesystem::create_symlink(shot, folder / "link.png");
    auto at = [&](std::string_view name) { return (folder / name).string(); };
    auto url = [&](std::string_view encoded) {
        return "file://" + folder.path().string() + std::string(encoded);
    };

    const core::session::File png{"image/png", bytes(testing::png())};
    struct Case {
        std::string pasted;
        std::optional<core::session::File> image;
    };
    for (const auto& test : std::vector<Case>{
             {shot.string(), png},
             {"  " + shot.string() + "\r\n", png},
             {'"' + shot.string() + '"', png},
             {'\'' + shot.string() + '\'', png},
             {'"' + shot.string(), std::nullopt},
             {'"' + shot.string() + '\'', std::nullopt},
             {url("/My%20Pictures/shot.png"), png},
             {url("/My%20Pictures%2fshot.png"), png},
             {url("/100%.png"), png},
             {"\"" + url("/My%20Pictures/shot.png") + "\"", png},
             {jpeg.string(),
              core::session::File{"image/jpeg", bytes("\xff\xd8\xff\xe0 not quite a JPEG")}},
             {big.string(), std::nullopt},
             {text.string(), std::nullopt},
             {at("folder.png"), std::nullopt},
             {at("link.png"), std::nullopt},
             {at("missing.png"), std::nullopt},
             {shot.string() + "\n" + shot.string(), std::nullopt},
             {"", std::nullopt},
             {"\"\"", std::nullopt},
         }) {
        EXPECT_EQ(path::from_path(test.pasted), test.image) << test.pasted;
    }
}

}  // namespace
}  // namespace tui::image
