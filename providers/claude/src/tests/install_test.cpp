/*
 * Installs a release from a local HTTP server and checks the file that ends up in the cache, what
 * a failure leaves behind and how many requests were sent. The fixture packs a small script into a
 * real tarball and derives the release's size and checksum from it; a test then causes a failure
 * by changing the release or the server's answer. The server's handler and the tests share the
 * fixture's fields, with a mutex around the gate that holds answers back and around the progress
 * list. Further tests let two processes compete for one installation, clean old versions out of a
 * cache and fix the details of the pinned release.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <sstream>
#include <thread>

#include <fmt/format.h>

#include "core/base64.hpp"
#include "net/tests/loopback.hpp"
#include "platform/file_lock.hpp"
#include "platform/libcrypto.hpp"
#include "providers/claude/src/install/cache.hpp"
#include "providers/claude/src/install/release.hpp"
#include "providers/claude/src/tests/support.hpp"

namespace claude::install {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using ::testing::HasSubstr;

const core::Duration startup{30, 0};

// Opened as binary because tarballs are read here as well as scripts. A missing file reads as
// empty.
std::string read_all(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Builds the form in which npm states a checksum: the name of the digest, a dash, and the raw
// digest in base64.
std::string integrity_of(std::string_view bytes) {
    const auto& api = platform::libcrypto::api();
    // A SHA-512 digest has 64 bytes, so the buffer is exactly large enough; length receives the
    // number written.
    std::uint8_t digest[64];
    unsigned int length = 0;
    api.digest(bytes.data(), bytes.size(), digest, &length, api.sha512(), nullptr);
    return "sha512-" + core::base64::encode(std::span<const std::uint8_t>(digest, length));
}

// A gzipped tarball holding `files` (name → content), made with tar.
std::string tarball(const std::vector<std::pair<std::string, std::string>>& files) {
    auto folder = tests::folder();
    std::vector<std::string> names;
    for (const auto& [name, content] : files) {
        // A name such as package/claude contains a folder, which has to exist before the file is
        // written.
        fs::create_directories((folder.path() / name).parent_path());
        tests::write_script(folder.path() / name, content);
        names.push_back(name);
    }
    // The names go into the shell command without quotes, so they must not contain blanks or
    // characters special to the shell.
    auto command = tests::bash(fmt::format("tar -czf release.tgz {}", fmt::join(names, " ")));
    command.directory = folder.path();
    auto made = process::output(command, {30, 0}, process::system_clock(), [] { return false; });
    EXPECT_TRUE(made && made->status.success());
    // The bytes are returned and not a path, so the caller does not depend on the scratch folder.
    return read_all(folder.path() / "release.tgz");
}

// The version printed here has to match the release of the fixture, because an installed file that
// reports another one is replaced.
const std::string fake_claude = "#!/bin/sh\necho '2.1.325 (Claude Code)'\n";

// Names in a folder, sorted.
std::vector<std::string> listing(const fs::path& folder) {
    std::vector<std::string> names;
    // With an error code the iterator does not throw for a missing folder, which is then listed as
    // empty.
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(folder, error))
        names.push_back(entry.path().filename().string());
    // A directory iterator promises no order, and the tests compare whole lists.
    std::sort(names.begin(), names.end());
    return names;
}

// How the server answers the release's download.
enum class Serve { Whole, Chunked };

// GoogleTest makes a new fixture for each test, so cache, request count and server start afresh
// each time.
class Install : public ::testing::Test {
  public:
    void SetUp() override {
        // The tarball comes first, since the release below takes its checksum and its size from
        // these bytes.
        body_ = tarball({{"package/claude", fake_claude}, {"package/README.md", "read me"}});
        release_ = {"2.1.325", server_.url("/release.tgz"), integrity_of(body_), body_.size()};
        // The handler reads the fields anew for each request, so a test can change the answer
        // between two installations.
        server_->Get("/release.tgz", [this](const httplib::Request&, httplib::Response& response) {
            // Counted before the gate, so that a test can tell that a request has arrived while
            // its answer is held back.
            ++requests_;
            {
                // Waiting gives up the mutex, which release_answers() needs in order to open the
                // gate. The lock ends with this block, before the answer is put together.
                std::unique_lock lock(mutex_);
                opened_.wait(lock, [&] { return open_; });
            }
            if (status_ != 200) {
                response.status = status_;
                return;
            }
            auto body = served_ ? *served_ : body_;
            if (serve_ == Serve::Whole) {
                response.set_content(body, "application/octet-stream");
                return;
            }
            // A chunked answer has no Content-Length, so a wrong size can be noticed only by
            // counting the bytes. The provider runs after the handler has returned and therefore
            // captures its own copy of the body.
            response.set_chunked_content_provider("application/octet-stream",
                                                  [body](std::size_t, httplib::DataSink& sink) {
                                                      sink.write(body.data(), body.size());
                                                      sink.done();
                                                      return true;
                                                  });
        });
    }

    // Runs in the calling thread until the installation has succeeded or failed; the default
    // cancel function never asks it to stop.
    process::Result<fs::path> install(const process::Cancel& cancel = [] { return false; }) {
        return Release::install(release_, cache(), startup, progress(), cancel);
    }
    // The returned function refers to the fixture, which must outlive the installation. It takes
    // the mutex because one test installs from a second thread.
    Progress progress() {
        return [this](std::uint64_t received, std::uint64_t total) {
            std::lock_guard lock(mutex_);
            progress_.emplace_back(received, total);
        };
    }
    fs::path cache() const { return folder_.path() / "cache"; }
    fs::path version_folder() const { return cache() / "2.1.325"; }
    fs::path executable() const { return version_folder() / "claude"; }
    // Wraps a reason in the complete message, so the tests compare the error in full, including
    // the advice on CLAUDE_EXECUTABLE.
    std::string failure(std::string_view reason) const {
        return fmt::format(
            "cannot install Claude Code 2.1.325: {}; set CLAUDE_EXECUTABLE=claude to use your "
            "installed Claude Code",
            reason);
    }
    // Has to be called before the installation starts, since a request that is already past the
    // gate is not held.
    void hold_answers() {
        std::lock_guard lock(mutex_);
        open_ = false;
    }
    void release_answers() {
        {
            std::lock_guard lock(mutex_);
            open_ = true;
        }
        // Notified after the lock is dropped, so a woken handler does not run straight into a
        // mutex that is still held.
        opened_.notify_all();
    }

    scratch::Folder folder_ = tests::folder();
    std::string body_;
    // Describes body_ as long as no test changes one of the two.
    Release release_;
    // The server's thread increments it while the tests read it without the mutex, hence the
    // atomic.
    std::atomic<int> requests_{0};
    int status_ = 200;
    // When set, this is sent in place of body_, while the release may still describe body_.
    std::optional<std::string> served_;
    Serve serve_ = Serve::Whole;
    std::mutex mutex_;
    std::condition_variable opened_;
    // Guarded by mutex_. Open from the start, so requests wait only in a test that calls
    // hold_answers().
    bool open_ = true;
    std::vector<std::pair<std::uint64_t, std::uint64_t>> progress_;
    loopback::HttpServer server_;  // last, so that it stops first
};

TEST_F(Install, DownloadsChecksAndUnpacksTheRelease) {
    // A version unused for longer than 30 days goes once this one is installed.
    fs::create_directories(cache() / "2.1.300");
    tests::write_file(cache() / "2.1.300" / "last-used", "");
    // 31 days is one day past the limit.
    fs::last_write_time(cache() / "2.1.300" / "last-used",
                        fs::file_time_type::clock::now() - 31 * 24h);

    auto installed = install();
    ASSERT_TRUE(installed) << installed.error().message();
    EXPECT_EQ(*installed, executable());
    EXPECT_EQ(read_all(executable()), fake_claude);
    EXPECT_EQ(listing(version_folder()), (std::vector<std::string>{".lock", "claude", "last-used"}))
        << "the tarball and the unpacked temporary file are gone";
    // The modes are compared exactly, because access for others matters: a folder that the group
    // can write to makes the next installation start over.
    EXPECT_EQ(fs::status(executable()).permissions() & fs::perms::mask, fs::perms::owner_all);
    EXPECT_EQ(fs::status(version_folder()).permissions() & fs::perms::mask, fs::perms::owner_all);
    EXPECT_EQ(fs::status(version_folder() / ".lock").permissions() & fs::perms::mask,
              fs::perms::owner_read | fs::perms::owner_write);
    // The expired 2.1.300 has been removed along with its marker.
    EXPECT_EQ(listing(cache()), (std::vector<std::string>{"2.1.325"}));
    EXPECT_EQ(requests_, 1);
    ASSERT_FALSE(progress_.empty());
    // The first report comes before any byte, as 0 of the total, and the last one gives the total
    // twice.
    EXPECT_EQ(progress_.front(), std::make_pair(std::uint64_t{0}, release_.size));
    EXPECT_EQ(progress_.back(), std::make_pair(release_.size, release_.size));
}

TEST_F(Install, ACurrentInstallationTakesNoLockAndSendsNoRequest) {
    ASSERT_TRUE(install());
    auto marker = version_folder() / "last-used";
    auto old = fs::file_time_type::clock::now() - 24h;
    // Set back by a day so that a touch can be seen: the new time must be more than 23 hours later
    // than this one.
    fs::last_write_time(marker, old);
    // Were the lock taken, the installation would wait for it until the cancel.
    auto lock = platform::file_lock::LockFile::open(version_folder() / ".lock",
                                                    fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(lock && lock->lock());
    auto start = std::chrono::steady_clock::now();
    // Should it wait for the lock after all, the cancel ends it with an error after two seconds,
    // and the test fails instead of hanging.
    auto again = install([&] { return std::chrono::steady_clock::now() - start > 2s; });
    ASSERT_TRUE(again) << again.error().message();
    EXPECT_EQ(requests_, 1);
    EXPECT_GT(fs::last_write_time(marker), old + 23h) << "last-used is touched";
}

// The first planted script reports the right version, but its folder is open to the group. The
// others report a different version, exit with an error, or are no program. Each costs exactly one
// download, and the call after it must do without.
TEST_F(Install, AnUntrustedOrWrongInstallationIsReplaced) {
    struct Case {
        const char* planted;
        fs::perms folder;
    };
    const Case cases[] = {
        {"#!/bin/sh\necho 2.1.325\n", fs::perms::owner_all | fs::perms::group_all},
        {"#!/bin/sh\necho 2.1.324\n", fs::perms::owner_all},
        {"#!/bin/sh\nexit 1\n", fs::perms::owner_all},
        {"not a program", fs::perms::owner_all},
    };
    int expected_requests = 0;
    for (const auto& c : cases) {
        fs::create_directories(version_folder());
        tests::write_script(executable(), c.planted);
        // From the second case on, the folder is left over from the case before, so its
        // permissions are set each time.
        fs::permissions(version_folder(), c.folder);
        auto installed = install();
        ASSERT_TRUE(installed) << installed.error().message();
        EXPECT_EQ(requests_, ++expected_requests) << c.planted;
        EXPECT_EQ(read_all(executable()), fake_claude) << c.planted;
        EXPECT_TRUE(install()) << "the new file is trusted";
        EXPECT_EQ(requests_, expected_requests) << c.planted;
    }
}

// Each case spoils one thing and expects its exact reason, a configuration error, and nothing but
// the lock file in the version's folder.
TEST_F(Install, ABadDownloadFailsAndLeavesNoFiles) {
    struct Case {
        std::string name;
        std::function<void(Install&)> arrange;
        std::string reason;  // after the URL
    };
    // Address and size are copied here because the cases change release_ while the expected texts
    // need the original values.
    auto url = release_.url;
    auto size = release_.size;
    auto other = tarball({{"package/claude", "#!/bin/sh\necho 2.1.999\n"}});
    // Neither entry is package/claude: one has a longer name and the other lies a folder deeper.
    // Both must be passed over, so the entry has to match by its whole path.
    auto no_entry =
        tarball({{"package/claudes", fake_claude}, {"package/bin/claude", fake_claude}});
    // A whole answer declares its length, so the first case fails before any data arrives. The two
    // chunked cases are caught by counting, one byte above and one below. The last case shows that
    // plain http is refused for another host, although the local server is reached that way.
    const Case cases[] = {
        {"declared length", [](Install& t) { t.release_.size += 5; },
         fmt::format("{} has {} bytes, but {} are expected", url, size, size + 5)},
        {"one byte more",
         [](Install& t) {
             t.serve_ = Serve::Chunked;
             t.served_ = t.body_ + "x";
         },
         fmt::format("{} has more than the {} bytes that are expected", url, size)},
        {"one byte less",
         [](Install& t) {
             t.serve_ = Serve::Chunked;
             t.served_ = t.body_.substr(0, t.body_.size() - 1);
         },
         fmt::format("{} has {} bytes, but {} are expected", url, size - 1, size)},
        {"status", [](Install& t) { t.status_ = 404; },
         fmt::format("{} answered with HTTP 404", url)},
        {"no executable",
         [no_entry](Install& t) {
             t.served_ = no_entry;
             // Size and checksum are made to fit this tarball; otherwise one of those checks would
             // fail first and the missing entry would not be reached.
             t.release_.size = no_entry.size();
             t.release_.integrity = integrity_of(no_entry);
         },
         "the download has no `package/claude`"},
        {"plain http elsewhere",
         [](Install& t) { t.release_.url = "http://example.com/release.tgz"; },
         "http://example.com/release.tgz is not an https address"},
    };
    for (const auto& c : cases) {
        // Kept so that the release can be restored after the case, as the answer's settings are
        // too.
        auto saved = release_;
        c.arrange(*this);
        // Cleared so that reports from an earlier case do not count for this one.
        progress_.clear();
        auto installed = install();
        ASSERT_FALSE(installed) << c.name;
        EXPECT_EQ(installed.error().message(), failure(c.reason)) << c.name;
        EXPECT_TRUE(std::holds_alternative<core::provider::ModelProviderError::Config>(
            installed.error().kind));
        EXPECT_EQ(listing(version_folder()), std::vector<std::string>{".lock"}) << c.name;
        if (c.name == "declared length") {
            EXPECT_TRUE(progress_.empty()) << "nothing was received";
        }
        release_ = saved;
        served_.reset();
        serve_ = Serve::Whole;
        status_ = 200;
    }

    // A digest that differs names both in hexadecimal.
    served_ = other;
    // The size has to fit the other tarball, or the length check would end the installation before
    // the checksums are compared.
    release_.size = other.size();
    auto installed = install();
    ASSERT_FALSE(installed);
    // The two checksums are matched by their form only: 64 bytes written in hexadecimal are 128
    // digits. The braces are doubled because the pattern passes through fmt::format first.
    EXPECT_THAT(
        installed.error().message(),
        ::testing::MatchesRegex(fmt::format(
            "cannot install Claude Code 2\\.1\\.325: the checksum of {} is [0-9a-f]{{128}}, "
            "but [0-9a-f]{{128}} is expected; set CLAUDE_EXECUTABLE=claude .*",
            url)));
    EXPECT_EQ(listing(version_folder()), std::vector<std::string>{".lock"});
}

TEST_F(Install, ACancelWhileWaitingForTheLockEndsTheInstallation) {
    // The lock file can be created only in a folder that exists.
    fs::create_directories(version_folder());
    auto lock = platform::file_lock::LockFile::open(version_folder() / ".lock",
                                                    fs::perms::owner_read | fs::perms::owner_write);
    ASSERT_TRUE(lock && lock->lock());
    auto start = std::chrono::steady_clock::now();
    // The test itself holds the lock and does not give it up, so only the cancel after 300 ms can
    // end the wait.
    auto installed = install([&] { return std::chrono::steady_clock::now() - start > 300ms; });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().message(), failure("the installation was cancelled"));
    EXPECT_EQ(requests_, 0);
}

// Run by the test below as a second process: installs the release that the variables name.
TEST(InstallHelper, InstallsTheReleaseOfTheEnvironment) {
    // In an ordinary run of the tests this variable is not set, and the test is skipped.
    auto url = platform::env::get("KORVEL_TEST_CLAUDE_URL");
    if (!url) GTEST_SKIP() << "only run by Install.ASecondProcessWaitsForTheFirstAndUsesItsFile";
    Release release{"2.1.325", *url, *platform::env::get("KORVEL_TEST_CLAUDE_INTEGRITY"),
                    std::stoull(*platform::env::get("KORVEL_TEST_CLAUDE_SIZE"))};
    auto installed = Release::install(release, *platform::env::get("KORVEL_TEST_CLAUDE_CACHE"),
                                      startup, {}, [] { return false; });
    ASSERT_TRUE(installed) << installed.error().message();
    // The parent process looks for this line in the captured output.
    fmt::print("installed {}\n", installed->string());
}

TEST_F(Install, ASecondProcessWaitsForTheFirstAndUsesItsFile) {
    // Closed before the first installation starts, so that it stays in the middle of its download
    // until the test lets it go on.
    hold_answers();
    std::optional<process::Result<fs::path>> first;
    std::jthread installer([&] { first = install(); });
    // Once the request has arrived, the first installation is under way and the second process can
    // be started.
    while (requests_ == 0)
        std::this_thread::sleep_for(5ms);

    // The test program starts itself again, and the filter picks the helper test above; so the
    // lock is contested by two real processes.
    auto self = platform::process::current_executable();
    ASSERT_TRUE(self);
    platform::process::Command command;
    command.program = *self;
    command.arguments = {"--gtest_filter=InstallHelper.*"};
    command.environment = {{"KORVEL_TEST_CLAUDE_URL", release_.url},
                           {"KORVEL_TEST_CLAUDE_INTEGRITY", release_.integrity},
                           {"KORVEL_TEST_CLAUDE_SIZE", std::to_string(release_.size)},
                           {"KORVEL_TEST_CLAUDE_CACHE", cache().string()}};
    std::optional<process::Result<process::Output>> second;
    // Needs its own thread because process::output() returns only when the process has ended, and
    // that has to wait for release_answers() below.
    std::jthread helper([&] {
        second = process::output(command, {120, 0}, process::system_clock(), [] { return false; });
    });
    // The second process finds the lock taken and waits; nothing of it reaches the server.
    std::this_thread::sleep_for(500ms);
    EXPECT_EQ(requests_, 1);
    release_answers();
    // Both threads write their optional without a lock, so the results may be read only after the
    // joins.
    installer.join();
    helper.join();
    ASSERT_TRUE(*first) << (*first).error().message();
    ASSERT_TRUE(*second) << (*second).error().message();
    EXPECT_TRUE((*second)->status.success()) << (*second)->out;
    EXPECT_THAT((*second)->out, HasSubstr("installed " + executable().string()));
    // Still one request: the second process took the file that the first had installed.
    EXPECT_EQ(requests_, 1);
}

// The age comes from last-used where there is one, and from the folder's own time otherwise. So
// "old" goes despite its new folder, and "recent" stays despite its old one. A version exactly at
// the limit and one dated in the future are both kept.
TEST(InstallCache, CleansVersionsUnusedForThirtyDays) {
    auto folder = tests::folder();
    auto cache = folder.path();
    auto now = fs::file_time_type::clock::now();
    auto limit = cache::unused_limit;
    auto version = [&](const char* name, std::optional<fs::file_time_type> used,
                       fs::file_time_type made) {
        fs::create_directories(cache / name);
        if (used) {
            tests::write_file(cache / name / "last-used", "");
            fs::last_write_time(cache / name / "last-used", *used);
        }
        // Set last, because creating the marker inside the folder changes the folder's own time.
        fs::last_write_time(cache / name, made);
    };
    version("old", now - limit - 1s, now);
    version("edge", now - limit, now - limit - 1s);
    version("recent", now - 1h, now - limit - 1s);
    version("future", now + 24h, now - limit - 1s);
    version("unmarked-old", std::nullopt, now - limit - 1s);
    version("unmarked-recent", std::nullopt, now);
    // Expired by both times, but it stays because clean() is told that this version is in use.
    version("2.1.325", now - limit - 1s, now - limit - 1s);
    auto outside = tests::folder();
    version("../target", std::nullopt, now);
    // A link to an expired folder outside the cache: neither the link nor the folder behind it may
    // be removed.
    fs::create_directory_symlink(outside.path(), cache / "link");
    fs::last_write_time(outside.path(), now - limit - 1s);

    // The same moment is passed that the ages were worked out from, which keeps "edge" exactly at
    // the limit however long the test takes.
    cache::clean(cache, "2.1.325", now);
    EXPECT_EQ(listing(cache), (std::vector<std::string>{"2.1.325", "edge", "future", "link",
                                                        "recent", "unmarked-recent"}));
    EXPECT_TRUE(fs::exists(outside.path()));
}

// Version, address, size and checksum describe one and the same file, so a change of the pinned
// version has to change all four together.
TEST(InstallRelease, PinsTheRegistrysTarballOfTheLinuxBuild) {
    auto release = Release::pinned();
    EXPECT_EQ(release.version, "2.1.325");
    EXPECT_EQ(release.url,
              "https://registry.npmjs.org/@anthropic-ai/claude-code-linux-x64/-/"
              "claude-code-linux-x64-2.1.325.tgz");
    EXPECT_EQ(release.size, 169'350'881u);
    EXPECT_EQ(release.integrity,
              "sha512-BqZzMvP/"
              "zgLLL34S+7OzbG+cyoFp7gwWHU5koVwsyMlTAz+0zZAmbY+UkzvtN2RXxp6AcMenbYIjQJxoXfUY3w==");
    // Another registry replaces only the start of the address; the path below it stays the same.
    EXPECT_EQ(Release::pinned("http://127.0.0.1:5").url,
              "http://127.0.0.1:5/@anthropic-ai/claude-code-linux-x64/-/"
              "claude-code-linux-x64-2.1.325.tgz");
}

}  // namespace
}  // namespace claude::install
