#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bin/run/tests/binary.hpp"
#include "bin/update/checksum.hpp"
#include "bin/update/remote.hpp"
#include "bin/update/tests/release_server.hpp"

namespace {

namespace fs = std::filesystem;
using binary::Home;
using korvel::update::checksum::file;

// The built korvel in a folder of its own: an update replaces that file, never the build's.
struct Copy : ::testing::Test {
    Home home;
    release::Server server;
    binary::OwnExecutable own;
    fs::path exe = own.path();
    std::string installed;

    void SetUp() override { installed = file(exe).value(); }

    binary::Outcome update(std::vector<std::string> arguments = {}, std::string base = {}) {
        arguments.insert(arguments.begin(), "update");
        platform::process::Command command{exe, std::move(arguments)};
        command.environment = home.environment();
        command.environment.emplace_back("KORVEL_DOWNLOAD_URL",
                                         base.empty() ? server.base() + "/d" : base);
        command.directory = home.work();
        return binary::spawn(std::move(command), std::nullopt);
    }

    std::string heading() const {
        return "Executable  " + exe.string() + "\nInstalled   0.0.87 \u00b7 sha256 " + installed +
               "\n";
    }
};

TEST_F(Copy, SaysWhenTheInstalledBuildIsThePublishedOne) {
    auto leftover = exe.parent_path() / ".korvel-update-1";
    std::ofstream(leftover) << "x";
    fs::last_write_time(leftover, fs::file_time_type::clock::now() - std::chrono::hours(2));

    server.publish_as("0.0.87", installed, "unused");
    auto outcome = update();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.out, heading() + "Published   0.0.87 \u00b7 sha256 " + installed +
                               "\nkorvel is up to date\n");
    EXPECT_EQ(outcome.err, "");
    EXPECT_TRUE(fs::exists(leftover));  // only the automatic check removes leftovers

    const std::string other(64, 'b');
    for (auto [version, comparison] : std::vector<std::pair<std::string, std::string>>{
             {"0.0.87", "the same as"}, {"0.0.86", "older than"}}) {
        server.publish_as(version, other, "unused");
        auto kept = update();
        EXPECT_EQ(kept.status, 0) << kept.err;
        EXPECT_EQ(kept.out, heading() + "Published   " + version + " \u00b7 sha256 " + other +
                                "\nThe published version " + version + " is " + comparison +
                                " the installed one but has another checksum, so nothing was "
                                "changed; `korvel update --skip-version-check` installs it "
                                "anyway\n");
    }
}

TEST_F(Copy, InstallsANewerBuildThatRuns) {
    const std::string build = "#!/bin/sh\necho '0.0.88'\n";
    server.publish("0.0.88", build);
    auto outcome = update();
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_NE(outcome.out.find("Downloading " + server.base() +
                               "/d/korvel-linux-x86_64\n"
                               "Updated " +
                               exe.string() + " to 0.0.88\n"),
              std::string::npos)
        << outcome.out;
    auto after = binary::spawn({exe, {"--version"}}, std::nullopt);
    EXPECT_EQ(after.out, "0.0.88\n");
    EXPECT_EQ(binary::lines(outcome.out).size(), 5u);
}

TEST_F(Copy, ReportsWhatFailedAfterTheLinesItPrinted) {
    auto info_url = server.base() + "/d/korvel-linux-x86_64.info";
    auto missing = update();
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.out, heading());
    EXPECT_EQ(missing.err, "Error: " + info_url + " answered with HTTP 404\n");

    const std::string failing = "#!/bin/sh\nexit 1\n";
    server.publish("0.0.88", failing);
    auto broken = update();
    EXPECT_EQ(broken.status, 1);
    EXPECT_EQ(broken.err, "Error: the downloaded binary does not run\n");

    server.publish_as("0.0.88", std::string(64, 'c'), failing);
    auto mismatch = update();
    EXPECT_EQ(mismatch.status, 1);
    EXPECT_EQ(mismatch.err, "Error: the checksum of the downloaded korvel-linux-x86_64 is " +
                                release::Server::sha256(failing) + ", but " + std::string(64, 'c') +
                                " was published\n");
    EXPECT_EQ(file(exe).value(), installed);
    for (const auto& entry : fs::directory_iterator(exe.parent_path()))
        EXPECT_EQ(entry.path().filename(), "korvel");

    auto secret = update({}, "http://u:secret@127.0.0.1:" + std::to_string(server.port()) + "/e");
    EXPECT_EQ(secret.err, "Error: http://u:***@127.0.0.1:" + std::to_string(server.port()) +
                              "/e/korvel-linux-x86_64.info answered with HTTP 404\n");

    auto requests = server.requests();
    auto refused = update({"--force"}, "http://192.0.2.1/d");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out, heading());
    EXPECT_EQ(refused.err,
              "Error: the download endpoint `http://192.0.2.1/d` must be an https URL\n");
    EXPECT_EQ(server.requests(), requests);
}

TEST_F(Copy, SkippingTheVersionCheckIgnoresTheVersionButNotWhatTheBuildReports) {
    const std::string build = "#!/bin/sh\necho '0.0.86'\n";
    server.publish("not a version", build);
    auto unknown = update({"--skip-version-check"});
    EXPECT_EQ(unknown.status, 1);
    EXPECT_EQ(unknown.err,
              "Error: the downloaded binary reports the version `0.0.86`, but not a version was "
              "published\n");
    EXPECT_EQ(file(exe).value(), installed);

    server.publish("0.0.86", build);
    auto skipped = update({"--skip-version-check"});
    EXPECT_EQ(skipped.status, 0) << skipped.err;
    EXPECT_NE(skipped.out.find("Updated " + exe.string() + " to 0.0.86\n"), std::string::npos)
        << skipped.out;
}

TEST_F(Copy, ShowsWhatTheEndpointAndTheNewBuildSayWithTheirControlsEscaped) {
    const std::string other(64, 'b');
    server.publish_as("0.0.87\\u001b[2J", other, "unused");
    auto refused = update();
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.out,
              heading() + "Published   0.0.87\\u{1b}[2J \u00b7 sha256 " + other + "\n");
    EXPECT_EQ(refused.err, "Error: `0.0.87\\u{1b}[2J` is not a version\n");

    server.publish("0.0.88\\u0007", "#!/bin/sh\nprintf 'korvel \\033[31m0.0.88\\n'\n");
    auto updated = update({"--skip-version-check"});
    EXPECT_EQ(updated.status, 1);
    EXPECT_NE(updated.out.find("Published   0.0.88\\u{7} \u00b7 sha256 "), std::string::npos)
        << updated.out;
    EXPECT_EQ(updated.err,
              "Error: the downloaded binary reports the version `korvel \\u{1b}[31m0.0.88`, but "
              "0.0.88\\u{7} was published\n");
    EXPECT_EQ(file(exe).value(), installed);
}

TEST_F(Copy, ForceReinstallsAnIdenticalBuild) {
    // The published build is this one, so it must be small enough to download.
    if (fs::file_size(exe) > korvel::update::remote::max_download)
        GTEST_SKIP() << "this build of korvel is larger than a download may be (an instrumented "
                        "build with its debugging information)";
    server.publish_as("0.0.87", installed, release::read_file(exe));
    auto forced = update({"-f", "--skip-version-check"});
    EXPECT_EQ(forced.status, 0) << forced.err;
    EXPECT_EQ(forced.out, heading() + "Published   0.0.87 \u00b7 sha256 " + installed +
                              "\nDownloading " + server.base() +
                              "/d/korvel-linux-x86_64\nUpdated " + exe.string() + " to 0.0.87\n");
    EXPECT_EQ(file(exe).value(), installed);
}

}  // namespace
