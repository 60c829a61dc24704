/*
 * Tests the checksum functions against an independent reference, the system's sha256sum program,
 * which must be on the search path. The first test writes files of chosen sizes to a temporary
 * folder and compares both digests; the others check hashing through a writer that takes partial
 * pieces, and the accepted form of a checksum text.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <system_error>

#include "bin/update/checksum.hpp"
#include "platform/process.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel::update;

struct Folder {
    // The random suffix keeps runs at the same time apart. The destructor deletes the folder even
    // when an ASSERT leaves the test early.
    Folder()
        : path(fs::temp_directory_path() /
               ("korvel-sum-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

std::string sha256sum(const fs::path& file) {
    platform::process::Command command{"sha256sum", {file.string()}};
    command.output = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    EXPECT_TRUE(child);
    std::string out;
    char buffer[256];
    // The output is drained before wait, so the child cannot block on a full pipe. A failed read
    // ends the loop as well and leaves a short text that fails the comparison.
    while (auto got = child->output->read(buffer)) {
        if (*got == 0) break;
        out.append(buffer, *got);
    }
    (void)child->wait();
    return out.substr(0, 64);
}

TEST(Checksum, HashesFilesAsSha256sumDoes) {
    Folder folder;
    // The fixed seed gives the same bytes in each run, so a failure can be repeated.
    std::mt19937 random(7);
    // Around the piece size, so that a piece boundary falls on every kind of place.
    for (std::size_t size : {0u, 1u, 8191u, 8192u, 8193u, 100000u}) {
        std::string bytes(size, '\0');
        for (auto& b : bytes)
            b = static_cast<char>(random());
        auto file = folder.path / ("f" + std::to_string(size));
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file before the two readers open it.
        std::ofstream(file, std::ios::binary) << bytes;
        auto sum = checksum::file(file);
        ASSERT_TRUE(sum) << sum.error().render();
        EXPECT_EQ(*sum, sha256sum(file)) << size;
        EXPECT_TRUE(checksum::valid(*sum));
    }
    // f0 is the empty file from the loop; a fixed digest checks it without relying on the external
    // program.
    EXPECT_EQ(checksum::file(folder.path / "f0").value(),
              "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");

    auto missing = checksum::file(folder.path / "none");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(),
              "cannot read " + (folder.path / "none").string() + ": No such file or directory");
}

TEST(Checksum, HashesOnlyWhatTheWriterTook) {
    // A writer that takes at most three bytes a call.
    struct Slow {
        std::string* out;
        std::expected<std::size_t, std::error_code> write(std::string_view bytes) {
            auto n = std::min<std::size_t>(3, bytes.size());
            out->append(bytes.substr(0, n));
            return n;
        }
    };
    std::string written;
    checksum::Hashing<Slow> hashing(Slow{&written});
    std::string_view rest = "hello world";
    // The 11 bytes go in calls of 3, 3, 3 and 2. Untaken bytes are offered again, so hashing the
    // whole argument each time would count them twice and change the digest.
    while (!rest.empty())
        rest.remove_prefix(hashing.write(rest).value());
    checksum::Sha256 whole;
    whole.update("hello world");
    EXPECT_EQ(written, "hello world");
    EXPECT_EQ(hashing.finish(), whole.finish());
}

TEST(Checksum, ValidIsSixtyFourHexDigitsOfEitherCase) {
    EXPECT_TRUE(checksum::valid(std::string(32, 'a') + std::string(32, 'F')));
    EXPECT_TRUE(checksum::valid(std::string(64, '0')));
    EXPECT_FALSE(checksum::valid(std::string(63, 'a')));
    EXPECT_FALSE(checksum::valid(std::string(65, 'a')));
    EXPECT_FALSE(checksum::valid(std::string(63, 'a') + "g"));
    EXPECT_FALSE(checksum::valid(""));
}

}  // namespace
