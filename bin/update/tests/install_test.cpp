#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "bin/update/auto.hpp"
#include "bin/update/install.hpp"
#include "bin/update/platform.hpp"
#include "bin/update/remote.hpp"
#include "bin/update/tests/release_server.hpp"
#include "platform/env.hpp"
#include "platform/os.hpp"

namespace {

namespace fs = std::filesystem;
using namespace korvel::update;

struct Folder {
    Folder()
        : path(fs::temp_directory_path() /
               ("korvel-install-" + std::to_string(std::random_device{}()))) {
        fs::create_directories(path);
        path = fs::canonical(path);
    }
    ~Folder() { fs::remove_all(path); }
    fs::path path;
};

void write(const fs::path& file, const std::string& text) {
    std::ofstream(file, std::ios::binary) << text;
}

// Sets the modification time `minutes` ago.
void age(const fs::path& file, int minutes) {
    fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::minutes(minutes));
}

const std::string new_build = "#!/bin/sh\necho '0.0.88'\n";

std::string repeated(const std::string& text, int times) {
    std::string all;
    for (int i = 0; i < times; ++i)
        all += text;
    return all;
}

remote::Remote at(const std::string& base) {
    auto remote = remote::Remote::at(base);
    EXPECT_TRUE(remote) << remote.error().render();
    return std::move(*remote);
}

std::vector<std::string> names(const fs::path& folder) {
    std::vector<std::string> found;
    for (const auto& entry : fs::directory_iterator(folder))
        found.push_back(entry.path().filename().string());
    std::sort(found.begin(), found.end());
    return found;
}

TEST(Remote, RefusesAnEndpointThatIsNotHttpsUnlessItIsThisMachine) {
    const std::vector<std::pair<std::string, std::string>> refused = {
        {"http://192.0.2.1/d", "http://192.0.2.1/d"},
        {"http://u:secret@example.com/d", "http://u:***@example.com/d"},
        {"ftp://127.0.0.1/d", "ftp://127.0.0.1/d"},
    };
    for (const auto& [base, shown] : refused) {
        auto remote = remote::Remote::at(base);
        ASSERT_FALSE(remote) << base;
        EXPECT_EQ(remote.error().render(),
                  "the download endpoint `" + shown + "` must be an https URL");
    }
    auto garbled = remote::Remote::at("not a url");
    ASSERT_FALSE(garbled);
    EXPECT_EQ(garbled.error().render(), "the download endpoint `not a url` is not a URL");
    for (std::string base : {"https://example.com/download", "http://127.0.0.1:9/d",
                             "http://localhost:9/d", "http://[::1]:9/d"})
        EXPECT_TRUE(remote::Remote::at(base)) << base;
    EXPECT_EQ(at("http://127.0.0.1:9/d///").url("a"), "http://127.0.0.1:9/d/a");
    EXPECT_EQ(remote::base(), "https://korvel.invalid/download");
}

TEST(Remote, ReadsThePublishedInformation) {
    release::Server server;
    auto remote = at(server.base() + "/d/");
    const std::string url = server.base() + "/d/korvel-linux-x86_64.info";
    const std::string upper(64, 'A');

    server.answer("/d/korvel-linux-x86_64.info",
                  {200, R"({"sha256":")" + upper + R"(","version":"0.0.88","extra":1})"});
    auto info = remote.info("korvel-linux-x86_64");
    ASSERT_TRUE(info) << info.error().render();
    EXPECT_EQ(info->version, "0.0.88");
    EXPECT_EQ(info->sha256, upper);

    struct Case {
        release::Answer answer;
        std::string message;
    };
    const std::vector<Case> cases = {
        {{404, ""}, url + " answered with HTTP 404"},
        {{500, "{}"}, url + " answered with HTTP 500"},
        {{200, R"({"version":"1"})"},
         url + " is not valid: missing field `sha256` at line 1 column 15"},
        {{200, R"({"version":"1","version":"2","sha256":"x"})"},
         url + " is not valid: duplicate field `version` at line 1 column 24"},
        {{200, R"({"version":"1","sha256":")" + std::string(63, 'a') + R"("})"},
         url + " has no valid SHA-256 checksum"},
        {{200, R"({"version":"1","sha256":")" + std::string(63, 'a') + R"(g"})"},
         url + " has no valid SHA-256 checksum"},
        {{200, std::string(remote::max_info + 1, ' ')},
         "cannot read " + url + ": the response body exceeds 1048576 bytes"},
        {{302, "", "http://192.0.2.1/x"},
         "cannot reach " + url +
             ": the redirect to http://192.0.2.1/x is refused, since it is not https"},
    };
    for (const auto& c : cases) {
        server.answer("/d/korvel-linux-x86_64.info", c.answer);
        auto failed = remote.info("korvel-linux-x86_64");
        ASSERT_FALSE(failed) << c.message;
        EXPECT_EQ(failed.error().render(), c.message);
    }

    // Redirects on this machine are followed.
    server.answer("/d/korvel-linux-x86_64.info", {307, "", "/elsewhere"});
    server.answer("/elsewhere", {200, R"({"version":"2","sha256":")" + upper + R"("})"});
    EXPECT_EQ(remote.info("korvel-linux-x86_64").value().version, "2");

    auto dead = at("http://127.0.0.1:1/d").info("korvel-linux-x86_64");
    ASSERT_FALSE(dead);
    EXPECT_TRUE(dead.error().render().starts_with(
        "cannot reach http://127.0.0.1:1/d/korvel-linux-x86_64.info: "))
        << dead.error().render();
}

std::string sha256_of(const std::string& bytes) {
    checksum::Sha256 digest;
    digest.update(bytes);
    return digest.finish();
}

// An installed "korvel" (a script) in a folder of its own, and an endpoint on this machine.
struct Installation : ::testing::Test {
    Folder folder;
    release::Server server;
    remote::Remote remote = at(server.base() + "/d");
    fs::path exe = folder.path / "korvel";
    const std::string old_build = "#!/bin/sh\necho '0.0.87'\n";

    void SetUp() override {
        write(exe, old_build);
        fs::permissions(exe, fs::perms(0755));
    }

    core::Result<std::string> install(const std::string& body, const std::string& sha256,
                                      const std::string& version = "0.0.88") {
        server.answer("/d/korvel-linux-x86_64", {200, body});
        return install::install(remote, "korvel-linux-x86_64", {version, sha256}, exe);
    }
};

TEST_F(Installation, SwapsInTheCheckedBuildAndLeavesNothingBehind) {
    write(install::old(exe), "stale backup");
    auto version = install(new_build, sha256_of(new_build));
    ASSERT_TRUE(version) << version.error().render();
    EXPECT_EQ(*version, "0.0.88");
    EXPECT_EQ(release::read_file(exe), new_build);
    EXPECT_EQ(fs::status(exe).permissions(), fs::perms(0755));
    EXPECT_EQ(names(folder.path), std::vector<std::string>{"korvel"});
}

TEST_F(Installation, RefusesABuildThatFailsItsChecks) {
    struct Case {
        std::string body;
        std::string published;
        std::string message;
    };
    const std::string wrong(64, 'a');
    const std::vector<Case> cases = {
        {new_build, wrong,
         "the checksum of the downloaded korvel-linux-x86_64 is " + sha256_of(new_build) +
             ", but " + wrong + " was published"},
        {"#!/bin/sh\nexit 1\n", "", "the downloaded binary does not run"},
        {"not a program", "", "the downloaded binary does not run"},
        // Programs that run but are not the published korvel.
        {"#!/bin/sh\necho 'true (GNU coreutils) 9.1'\n", "",
         "the downloaded binary reports the version `true (GNU coreutils) 9.1`, but 0.0.88 was "
         "published"},
        {"#!/bin/sh\n", "",
         "the downloaded binary reports the version ``, but 0.0.88 was published"},
        {"#!/bin/sh\necho 9.9.9\n", "",
         "the downloaded binary reports the version `9.9.9`, but 0.0.88 was published"},
        {"#!/bin/sh\necho 'korvel 0.0.88'\n", "",
         "the downloaded binary reports the version `korvel 0.0.88`, but 0.0.88 was published"},
        {"#!/bin/sh\nprintf '0.0.88\\n\\033]52;c;SGk=\\007'\n", "",
         "the downloaded binary reports the version `0.0.88\\n\\u{1b}]52;c;SGk=\\u{7}`, but "
         "0.0.88 was published"},
        {"#!/bin/sh\nyes 123456789 | head -c 300000\n", "",
         "the downloaded binary reports the version `" + repeated("123456789\\n", 20) +
             "\u2026`, but 0.0.88 was published"},
    };
    for (const auto& c : cases) {
        auto published = c.published.empty() ? sha256_of(c.body) : c.published;
        auto failed = install(c.body, published);
        ASSERT_FALSE(failed) << c.message;
        EXPECT_EQ(failed.error().render(), c.message);
        EXPECT_EQ(release::read_file(exe), old_build);
        EXPECT_EQ(names(folder.path), std::vector<std::string>{"korvel"});
    }
    server.answer("/d/korvel-linux-x86_64", {404, ""});
    auto missing = install::install(remote, "korvel-linux-x86_64", {"0.0.88", wrong}, exe);
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error().render(),
              server.base() + "/d/korvel-linux-x86_64 answered with HTTP 404");
    EXPECT_EQ(names(folder.path), std::vector<std::string>{"korvel"});
}

TEST_F(Installation, KillsABuildThatDoesNotPrintItsVersionInTime) {
    const std::string hangs = "#!/bin/sh\nsleep 60\n";
    auto start = std::chrono::steady_clock::now();
    auto failed = install(hangs, sha256_of(hangs));
    auto took = std::chrono::steady_clock::now() - start;
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().render(), "the downloaded binary does not run");
    EXPECT_GE(took, install::version_time_limit);
    EXPECT_LT(took, install::version_time_limit + std::chrono::seconds(5));
    EXPECT_EQ(release::read_file(exe), old_build);
}

TEST_F(Installation, APlantedLinkCannotRedirectTheDownload) {
    auto victim = folder.path / "victim";
    write(victim, "keep me");
    auto temporary =
        folder.path / (".korvel-update-" + std::to_string(::platform::os::process_id()));
    fs::create_symlink(victim, temporary);
    auto version = install(new_build, sha256_of(new_build));
    ASSERT_TRUE(version) << version.error().render();
    EXPECT_EQ(release::read_file(victim), "keep me");
    EXPECT_EQ(release::read_file(exe), new_build);
    EXPECT_FALSE(fs::exists(fs::symlink_status(temporary)));
}

TEST(Leftovers, OnlyOldTemporaryDownloadsGo) {
    Folder folder;
    for (auto [name, minutes] : std::vector<std::pair<std::string, int>>{{".korvel-update-1", 60},
                                                                         {".korvel-update-2", 59},
                                                                         {".korvel-update-3", -10},
                                                                         {"korvel", 600},
                                                                         {"korvel.old", 600},
                                                                         {".korvel-updat", 600}}) {
        write(folder.path / name, "x");
        age(folder.path / name, minutes);
    }
    install::remove_leftovers(folder.path, std::chrono::hours(1));
    EXPECT_EQ(names(folder.path),
              (std::vector<std::string>{".korvel-updat", ".korvel-update-2", ".korvel-update-3",
                                        "korvel", "korvel.old"}));
    install::remove_leftovers(folder.path / "none", std::chrono::hours(1));  // no folder: nothing
}

// The automatic check works beside this test program: its leftovers, and an endpoint on a port
// where nothing listens, so that it never installs anything over it.
TEST(AutomaticCheck, RemovesOldLeftoversBesideTheProgramSilently) {
    auto exe = korvel::update::platform::executable();
    ASSERT_TRUE(exe) << exe.error().render();
    auto tag = std::to_string(std::random_device{}());
    auto old_file = exe->parent_path() / (".korvel-update-test-" + tag + "-old");
    auto young_file = exe->parent_path() / (".korvel-update-test-" + tag + "-young");
    write(old_file, "x");
    age(old_file, 60);
    write(young_file, "x");
    age(young_file, 59);

    ::platform::env::set("KORVEL_DOWNLOAD_URL", "http://127.0.0.1:1/d");
    auto outcome = automatic::run();
    ASSERT_FALSE(outcome);
    EXPECT_TRUE(outcome.error().render().starts_with("cannot reach ")) << outcome.error().render();
    EXPECT_FALSE(fs::exists(old_file));
    EXPECT_TRUE(fs::exists(young_file));

    // The same on the detached thread.
    write(old_file, "x");
    age(old_file, 61);
    automatic::spawn();
    for (int i = 0; i < 200 && fs::exists(old_file); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_FALSE(fs::exists(old_file));
    fs::remove(young_file);
}

TEST(AutomaticCheck, LeavesAnIdenticalBuildAlone) {
    auto exe = korvel::update::platform::executable();
    ASSERT_TRUE(exe);
    release::Server server;
    server.publish_as("9.9.9", checksum::file(*exe).value(), "not used");
    ::platform::env::set("KORVEL_DOWNLOAD_URL", server.base() + "/d");
    auto outcome = automatic::run();
    ASSERT_TRUE(outcome) << outcome.error().render();
    EXPECT_FALSE(*outcome);
}

}  // namespace
