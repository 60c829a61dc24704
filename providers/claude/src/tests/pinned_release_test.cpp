// The real pinned release, served from loopback: only when `KORVEL_DEPS_CLAUDE_CODE=1
// scripts/install-deps` has fetched its tarball.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "net/tests/loopback.hpp"
#include "providers/claude/src/config.hpp"
#include "providers/claude/src/tests/support.hpp"
#include "providers/claude/src/version.hpp"

namespace claude::install {
namespace {

namespace fs = std::filesystem;

std::optional<fs::path> fetched_tarball() {
    auto base = platform::env::get("XDG_CACHE_HOME");
    fs::path cache = base && fs::path(*base).is_absolute()
                         ? fs::path(*base)
                         : fs::path(platform::env::get("HOME").value_or("/nonexistent")) / ".cache";
    auto file = cache / "korvel-deps" / "claude-code-linux-x64-2.1.325.tgz";
    if (!fs::is_regular_file(file)) return std::nullopt;
    return file;
}

TEST(PinnedRelease, InstallsAndAnswersLikeClaudeCode) {
    auto tarball = fetched_tarball();
    if (!tarball)
        GTEST_SKIP() << "run KORVEL_DEPS_CLAUDE_CODE=1 scripts/install-deps to fetch the release";
    std::string body;
    {
        std::ifstream in(*tarball, std::ios::binary);
        std::stringstream text;
        text << in.rdbuf();
        body = text.str();
    }
    auto release = Release::pinned("");
    loopback::HttpServer server;
    auto path = release.url;
    server->Get(path, [&](const httplib::Request&, httplib::Response& response) {
        response.set_content(body, "application/octet-stream");
    });
    release = Release::pinned(server.url(""));

    auto folder = tests::folder();
    auto config = config::Config::pinned(release, folder.path() / "cache");
    tests::Variable home("HOME", folder.path().string());
    tests::Variable xdg("XDG_CONFIG_HOME", std::nullopt);
    EXPECT_EQ(config.authentication_executable(), "claude") << "not installed yet";

    auto checked = config.check_version({}, [] { return false; });
    ASSERT_TRUE(checked) << checked.error().message();
    EXPECT_EQ(config.authentication_executable(), config.executable);
    auto reported = config::reported_version(config.executable, {30, 0}, [] { return false; });
    ASSERT_TRUE(reported) << reported.error().message();
    EXPECT_EQ(*reported, "2.1.325");
    auto logged_in = config.authenticated();
    ASSERT_TRUE(logged_in) << logged_in.error().message();
    EXPECT_FALSE(*logged_in);
}

}  // namespace
}  // namespace claude::install
