/*
 * Tries every listed writer of user files against every kind of node that may already sit at the
 * path, five by five. Each pair gets a folder of its own, where the node is made, its facts are
 * noted, the writer runs and the facts are compared. A writer reports failure as a message and
 * success as an empty string, which lets very different interfaces share one table. Nodes that
 * can't be made with the rights at hand are collected and reported as a skip at the end.
 */
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <tuple>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fmt/format.h>

#include "bin/interactive/tests/folders.hpp"
#include "bin/interactive/worker/history.hpp"
#include "extensions/browser/src/files.hpp"
#include "extensions/fs/src/tools.hpp"
#include "extensions/web/src/save.hpp"
#include "platform/tests/file_facts.hpp"
#include "stores/local/config.hpp"

namespace {

namespace fs = std::filesystem;
namespace tests = platform::tests;
// The usual Linux id of the user "nobody", used here for both owner and group.
constexpr std::uint32_t nobody = 65534;

// Every path that writes a file of the user's, writing `file` in the folder: the failure's
// message, empty on success.
struct Writer {
    std::string name;
    // Relative to the folder; the node is put at this name before the writer runs.
    std::string file;
    std::function<std::string(const fs::path& folder)> write;
    // What steers korvel is korvel's user's alone: another user's file is refused, not written.
    bool refuses_foreign = false;
};

std::vector<Writer> writers() {
    // Both branches return a `std::string`, as the lambda's deduced return type requires.
    auto or_empty = [](const auto& result) {
        if (result) return std::string();
        return std::string(result.error().message());
    };
    return {
        // fs_write, fs_edit, fs_patch and the patch's rollback write through this one.
        {"the file tools", "file",
         [=](const fs::path& folder) {
             // The leading colons matter: `::fs` is the extension's namespace, while plain `fs` is
             // the alias for `std::filesystem` declared above.
             return or_empty(::fs::tools::write_file(folder / "file", "new\n"));
         }},
        {"web_fetch's saveTo", "file",
         [](const fs::path& folder) -> std::string {
             auto target = web::save::Target::resolve(folder, "file");
             if (!target) return target.error().message();
             bool sent = false;
             auto saved = target->save(
                 [&](std::span<char> buffer) -> std::expected<std::size_t, std::string> {
                     // Works as a reader: the first call copies the four bytes of the body and
                     // returns 4, the next returns 0 for the end. Without the flag the same body
                     // would be delivered again and again.
                     if (std::exchange(sent, true)) return 0;
                     std::string_view body = "new\n";
                     std::copy(body.begin(), body.end(), buffer.begin());
                     return body.size();
                 },
                 1000);
             return saved ? std::string() : saved.error().message();
         }},
        // Screenshots and PDFs of the browser.
        {"browser_screenshot's saveTo", "file",
         [](const fs::path& folder) -> std::string {
             auto target = browser::files::Target::resolve(folder, "file");
             if (!target) return target.error();
             auto written = target->write("new\n");
             return written ? std::string() : written.error();
         }},
        {"/export", "file",
         [](const fs::path& folder) {
             // The function returns a message only on failure, so no value becomes the empty
             // string that stands for success.
             return korvel::interactive::worker::history::write_replacing(folder / "file", "new\n")
                 .value_or("");
         }},
        {"the configuration file", "korvel.yml",
         [](const fs::path& folder) -> std::string {
             local::config::Config config;
             // One setting is given a value, and the saved text must differ from the "# old\n"
             // that the node started with.
             config.autoUpdate = false;
             auto saved = local::config::Location::folder(folder).save(config);
             return saved ? std::string() : saved.error().render();
         },
         true},
    };
}

// What sits where the file is written, made in the folder; false when it cannot be made here.
struct Node {
    std::string name;
    // For a writer with `refuses_foreign`, the other user's file is an exception: it is refused
    // although this is true.
    bool kept_as_file;  // a file of the user's, written; otherwise refused and left as it is
    std::function<bool(const fs::path& folder, const fs::path& path)> make;
};

void put(const fs::path& path, std::string_view text) {
    // The temporary stream closes at the end of the statement, so the text is written out before
    // the next step links the file or reads its facts.
    std::ofstream(path, std::ios::binary) << text;
}

std::string read(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// One table over every writer and everything that may sit at the path: a file of the user's
// keeps its links, owner, group and mode; a FIFO, device or folder is refused, clearly, and
// stays what it was; nothing is left beside.
TEST(UserFiles, EveryWriterKeepsTheUsersFileOrRefusesWhatIsNotAFile) {
    const std::vector<Node> nodes{
        {"a hard link", true,
         [](const fs::path& folder, const fs::path& path) {
             put(path, "# old\n");
             // Both names share one inode. A writer that put a new file in place of the old one
             // would leave "other" with the old text and lower the link count.
             fs::create_hard_link(path, folder / "other");
             return true;
         }},
        {"another user's file", true,
         [](const fs::path&, const fs::path& path) {
             put(path, "# old\n");
             tests::set_owner(path, nobody, nobody);
             tests::set_mode(path, 0664);
             // Giving a file to another user takes privileges. Without them the node counts as not
             // made, whatever the calls above did.
             return tests::privileged();
         }},
        {"a FIFO", false,
         [](const fs::path&, const fs::path& path) { return tests::make_fifo(path); }},
        {"a device", false,
         [](const fs::path&, const fs::path& path) {
             // The check comes first, so an unprivileged run doesn't try to make the device.
             return tests::privileged() && tests::make_device(path, 1, 3);
         }},
        {"a folder", false,
         [](const fs::path&, const fs::path& path) { return fs::create_directory(path); }},
    };
    auto base = fs::path(interactive_test::folders().work) / "user-files";
    std::vector<std::string> skipped;
    auto all = writers();
    for (std::size_t w = 0; w < all.size(); ++w) {
        const auto& writer = all[w];
        for (const auto& node : nodes) {
            SCOPED_TRACE(writer.name + ", " + node.name);
            // The writer's number stands in for its name, because a name such as "/export"
            // contains a slash. The first pair gets "0-a hard link".
            auto folder = base / fmt::format("{}-{}", w, node.name);
            // Clears what an interrupted earlier run may have left, which would upset the count of
            // entries below.
            fs::remove_all(folder);
            fs::create_directories(folder);
            // `canonical` fails on a path that doesn't exist, so the folder is created first.
            folder = fs::canonical(folder);
            auto path = folder / writer.file;
            if (!node.make(folder, path)) {
                skipped.push_back(node.name);
                continue;
            }
            auto facts = tests::facts(path);
            // `symlink_status` looks at the node itself and doesn't follow a link, so a link put
            // in its place would show as a change of type.
            auto kind = fs::symlink_status(path).type();
            auto failure = writer.write(folder);
            EXPECT_EQ(fs::symlink_status(path).type(), kind) << "never a replaced node";
            // Has to be tested before `kept_as_file`, which is true for this node as well.
            if (writer.refuses_foreign && node.name == "another user's file") {
                EXPECT_THAT(failure, testing::HasSubstr("belongs to another user"));
                EXPECT_EQ(tests::facts(path), facts);
                EXPECT_EQ(read(path), "# old\n");
            } else if (node.kept_as_file) {
                EXPECT_EQ(failure, "");
                // Checked only for having changed, as the configuration writer produces other text
                // than "new\n".
                EXPECT_NE(read(path), "# old\n");
                auto now = tests::facts(path);
                // The inode is left out here, so a writer may replace the file as long as owner,
                // group, mode and link count stay the same. With a hard link the inode is compared
                // below.
                EXPECT_EQ(std::tie(now.uid, now.gid, now.mode, now.links),
                          std::tie(facts.uid, facts.gid, facts.mode, facts.links));
                if (fs::exists(folder / "other")) {
                    EXPECT_EQ(read(folder / "other"), read(path));
                    EXPECT_EQ(now.inode, facts.inode);
                }
            } else {
                // The writers word their refusals differently, and the match is case-sensitive,
                // which is why "is a directory" appears in two spellings.
                EXPECT_THAT(failure, testing::AnyOf(testing::HasSubstr("is not a file"),
                                                    testing::HasSubstr("not a regular file"),
                                                    testing::HasSubstr("is a directory"),
                                                    testing::HasSubstr("Is a directory")));
                EXPECT_EQ(tests::facts(path), facts);
            }
            // Counts the folder's entries: the node itself, plus "other" for the hard link. A
            // temporary file left by a writer would raise the number.
            EXPECT_EQ(static_cast<std::uint64_t>(std::distance(fs::directory_iterator(folder), {})),
                      node.name == "a hard link" ? 2u : 1u)
                << "nothing is left beside";
        }
    }
    fs::remove_all(base);
    // Skipping only after the loops lets every pair that can be made run first. A node that can't
    // be made is listed once for each writer.
    if (!skipped.empty())
        GTEST_SKIP() << "could not make here: " << fmt::format("{}", fmt::join(skipped, ", "));
}

}  // namespace
