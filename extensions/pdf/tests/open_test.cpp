#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <thread>

#include <gtest/gtest.h>

#include "extensions/pdf/src/document/document.hpp"
#include "extensions/pdf/tests/fixtures.hpp"
#include "platform/tests/folder_swapper.hpp"

namespace pdf::document {
namespace {

namespace stdfs = std::filesystem;
using pdf::testing::Builder;
using pdf::testing::quoted;
using pdf::testing::run;
using pdf::testing::Workspace;

std::string failure(const Workspace& workspace, std::string_view path,
                    const std::optional<std::string>& password = std::nullopt) {
    auto document = Document::open(workspace.context(), path, password);
    if (document) return "(opened)";
    return document.error();
}

// A file of `size` bytes, sparse but for a small PDF at its end (after a header at its start).
void sparse_pdf(const stdfs::path& path, std::uint64_t size) {
    Builder builder(1);
    std::string probe = builder.tail(0);
    std::uint64_t start = size - probe.size();
    std::string tail = builder.tail(start);
    ASSERT_EQ(tail.size(), probe.size());
    std::ofstream(path, std::ios::binary) << "%PDF-1.7\n";
    stdfs::resize_file(path, start);
    std::ofstream(path, std::ios::binary | std::ios::app) << tail;
    ASSERT_EQ(stdfs::file_size(path), size);
}

TEST(OpenTest, SizeLimitIsTestedBeforeReading) {
    Workspace workspace;
    sparse_pdf(workspace.root() / "limit.pdf", Document::size_limit);
    auto document = Document::open(workspace.context(), "limit.pdf", std::nullopt);
    ASSERT_TRUE(document) << document.error();
    EXPECT_EQ(document->size(), Document::size_limit);
    EXPECT_EQ(document->page_count(), 1u);
    document = std::unexpected("");
    stdfs::remove(workspace.root() / "limit.pdf");

    sparse_pdf(workspace.root() / "big.pdf", Document::size_limit + 1);
    EXPECT_EQ(failure(workspace, "big.pdf"),
              "`big.pdf` is 512 MB, more than the 512 MB that the PDF tools open");
}

// A program in the workspace swaps a folder for a link to a folder outside, and back, while
// documents in it are opened: none is ever read from outside.
TEST(OpenTest, AFolderSwappedForALinkNeverOpensADocumentOutside) {
    Workspace workspace;
    Workspace outside;
    // Deep below the folder swapped, so that resolving takes long enough for the swap to come
    // between resolving and opening.
    std::string deep;
    for (int i = 0; i < 40; ++i)
        deep += "d/";
    workspace.write("sub/" + deep + "doc.pdf", Builder(1).build());
    outside.write(deep + "doc.pdf", Builder(3).build());
    auto root = workspace.root();
    stdfs::create_directory_symlink(outside.root(), root / "sub.link");
    platform::tests::FolderSwapper swapper(root / "sub", root / "sub.link");
    int inside = 0;
    int outside_opened = 0;
    for (int i = 0; i < 1500; ++i) {
        auto document =
            Document::open(workspace.context(), "sub/" + deep + "doc.pdf", std::nullopt);
        if (document) ++(document->page_count() == 1 ? inside : outside_opened);
    }
    EXPECT_EQ(outside_opened, 0);
    EXPECT_GT(inside, 0) << "the document was never opened between the swaps";
}

TEST(OpenTest, HeaderMustStartWithinTheFirstKilobyte) {
    Workspace workspace;
    Builder builder(1);
    workspace.write("at1019.pdf", std::string(1019, ' ') + builder.build());
    workspace.write("at1020.pdf", std::string(1020, ' ') + builder.build());
    workspace.write("short.pdf", "%PDF");
    workspace.write("empty.pdf", "");
    EXPECT_EQ(failure(workspace, "at1019.pdf"), "(opened)");
    EXPECT_EQ(failure(workspace, "at1020.pdf"), "`at1020.pdf` is not a PDF file");
    EXPECT_EQ(failure(workspace, "short.pdf"), "`short.pdf` is not a PDF file");
    EXPECT_EQ(failure(workspace, "empty.pdf"), "`empty.pdf` is not a PDF file");
}

TEST(OpenTest, StructuralFailures) {
    Workspace workspace;
    workspace.write("none.pdf", Builder(0).build());
    std::string garbage = "%PDF-1.7\n";
    for (int i = 0; i < 4000; ++i)
        garbage += static_cast<char>((i * 7919) % 251);
    workspace.write("garbage.pdf", garbage);
    workspace.write("a\\b.pdf", Builder(2).build());
    workspace.write("sub/x.pdf", Builder(2).build());
    ASSERT_EQ(std::system(("mkfifo " + quoted(workspace.root() / "pipe.pdf")).c_str()), 0);

    EXPECT_EQ(failure(workspace, "none.pdf"), "`none.pdf` has no pages");
    EXPECT_EQ(failure(workspace, "garbage.pdf"),
              "`garbage.pdf` is damaged or is not a valid PDF file");
    EXPECT_EQ(failure(workspace, "pipe.pdf"), "`pipe.pdf` is not a file");
    EXPECT_EQ(failure(workspace, "sub\\x.pdf"), "`sub\\x.pdf` does not exist");
    auto named = Document::open(workspace.context(), "a\\b.pdf", std::nullopt);
    ASSERT_TRUE(named) << named.error();
    EXPECT_EQ(named->name(), "a\\b.pdf");
    EXPECT_EQ(named->page_count(), 2u);
    EXPECT_EQ(named->version(), "1.7");
}

TEST(OpenTest, TheVersionOfAnyHeaderIsOneThatPdfHas) {
    Workspace workspace;
    struct Case {
        std::string header;
        std::vector<std::string> versions;  // any of them
    };
    const std::vector<Case> cases = {
        {"%PDF-1.4", {"1.4"}},          {"%PDF-2.0", {"2.0"}},
        {"%PDF-0.9", {"1.0"}},          {"%PDF--1e30", {"1.0"}},
        {"%PDF-1e30", {"1.0", "2.0"}},  {"%PDF-99999999999", {"1.0", "2.0"}},
        {"%PDF--99999999999", {"1.0"}},
    };
    for (const auto& [header, versions] : cases) {
        auto file = Builder(1).build();
        file.replace(0, file.find('\n'), header);
        workspace.write("version.pdf", file);
        auto document = Document::open(workspace.context(), "version.pdf", std::nullopt);
        ASSERT_TRUE(document) << header << ": " << document.error();
        auto version = document->version();
        EXPECT_NE(std::find(versions.begin(), versions.end(), version), versions.end())
            << header << ": " << version;
    }
}

// Replaces `from` in a file by a text of the same length.
void patch(const stdfs::path& path, const std::string& from, const std::string& to) {
    ASSERT_EQ(from.size(), to.size());
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    auto at = bytes.find(from);
    ASSERT_NE(at, std::string::npos) << from;
    bytes.replace(at, from.size(), to);
    std::ofstream(path, std::ios::binary) << bytes;
}

TEST(OpenTest, EncryptionCategories) {
    if (!pdf::testing::available("qpdf")) GTEST_SKIP() << "qpdf is not installed";
    Workspace workspace;
    auto plain = workspace.write("plain.pdf", Builder(2).build());
    auto encrypt = [&](const std::string& name, const std::string& options) {
        run("qpdf --object-streams=disable " + options + " -- " + quoted(plain) + " " +
            quoted(workspace.root() / name));
        return workspace.root() / name;
    };
    encrypt("aes.pdf", "--encrypt user owner 256");
    encrypt("open.pdf", "--encrypt '' owner 256");
    encrypt("rc4.pdf", "--allow-weak-crypto --encrypt user owner 128 --use-aes=n");
    patch(encrypt("bogus.pdf", "--encrypt user owner 256"), "/Filter /Standard",
          "/Filter /Bogusxyz");
    auto truncated = encrypt("truncated.pdf", "--encrypt user owner 256");
    {
        std::ifstream in(truncated, std::ios::binary);
        std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        auto at = bytes.find("/U <");
        ASSERT_NE(at, std::string::npos);
        auto end = bytes.find('>', at);
        std::string value = bytes.substr(at, end + 1 - at);
        patch(truncated, value, "/U <00>" + std::string(value.size() - 7, ' '));
    }

    EXPECT_EQ(failure(workspace, "aes.pdf"),
              "`aes.pdf` is protected by a password; pass it as `password`");
    EXPECT_EQ(failure(workspace, "aes.pdf", "nope"), "the password of `aes.pdf` is wrong");
    EXPECT_EQ(failure(workspace, "aes.pdf", "user"), "(opened)");
    EXPECT_EQ(failure(workspace, "aes.pdf", std::string("user\0x", 6)),
              "the password of `aes.pdf` is wrong");
    EXPECT_EQ(failure(workspace, "rc4.pdf", std::string("user\0", 5)),
              "the password of `rc4.pdf` is wrong");
    EXPECT_EQ(failure(workspace, "aes.pdf", "owner"), "(opened)");
    EXPECT_EQ(failure(workspace, "open.pdf"), "(opened)");
    EXPECT_EQ(failure(workspace, "rc4.pdf", "user"), "(opened)");
    EXPECT_EQ(failure(workspace, "rc4.pdf"),
              "`rc4.pdf` is protected by a password; pass it as `password`");
    EXPECT_EQ(failure(workspace, "bogus.pdf"),
              "`bogus.pdf` is encrypted with an unsupported method");
    EXPECT_EQ(failure(workspace, "truncated.pdf", "user"),
              "the encryption of `truncated.pdf` is damaged");
}

}  // namespace
}  // namespace pdf::document
