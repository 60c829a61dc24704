/*
 * Checks how the provider takes its settings from the environment, which executables and versions
 * it accepts, and how it asks an executable for its version and login state. Settings are put in
 * place by Variable objects held for the scope of one case, so the braces around a block matter.
 * Where a program has to run, a bash script is written into a scratch folder, a Config is pointed
 * at it, and the files the script leaves behind are read back. Tables pair an input with either a
 * value or an error message, and one loop checks both kinds.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include <fmt/format.h>

#include "providers/claude/src/config.hpp"
#include "providers/claude/src/tests/support.hpp"
#include "providers/claude/src/version.hpp"

namespace claude::config {
namespace {

namespace fs = std::filesystem;
using core::provider::ModelProviderError;
using tests::Variable;

// The message alone does not tell what kind of error it is, so this looks at which alternative the
// variant holds.
bool is_config(const ModelProviderError& error) {
    return std::holds_alternative<ModelProviderError::Config>(error.kind);
}

// A file that cannot be opened reads as an empty string.
std::string read_all(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// A stand-in for Claude Code: prints `version` for "--version" and `status` for "auth status",
// exiting with the given codes, and records its environment and working directory.
class Fake {
  public:
    // Both texts end up inside single quotes in the script, so they must not contain a single
    // quote themselves. printf '%s' writes them unchanged, without adding a newline. Arguments
    // other than the two known forms exit with 9.
    Fake(std::string version, int version_code, std::string status = "", int status_code = 0)
        : folder_(tests::folder()) {
        // The folder is written into the script as a full argument of each redirection, because
        // the script is run from a different working directory. Each run overwrites env and cwd,
        // so seen() shows the latest run only.
        tests::write_script(program(), fmt::format(R"(#!/bin/bash
env > '{0}/env'
pwd > '{0}/cwd'
if [ "$1" = --version ]; then printf '%s' '{1}'; exit {2}; fi
if [ "$1 $2" = "auth status" ]; then printf '%s' '{3}'; exit {4}; fi
exit 9
)",
                                                   folder_.path().string(), version, version_code,
                                                   status, status_code));
    }
    fs::path program() const { return folder_.path() / "claude"; }
    std::string seen(const char* what) const { return read_all(folder_.path() / what); }
    // Each call makes a new Config, so a test can change a field such as config_dir on its own
    // copy.
    Config config() const {
        auto made = Config::configured(program().string());
        EXPECT_TRUE(made);
        return std::move(*made);
    }

  private:
    // Has to be constructed before the constructor's body runs, since program() builds its path
    // from it.
    scratch::Folder folder_;
};

// The text must be a whole number that fits 64 unsigned bits, with at most one leading plus. 1500
// becomes 1 second and 500'000'000 nanoseconds. 18446744073709551615 is the largest number that
// fits, and one more is refused instead of wrapping to 0. An unset variable gives the fallback of
// 30 seconds, whereas an empty one is an error.
TEST(ConfigTimeout, TakesOnlyPositiveWholeMilliseconds) {
    struct Case {
        std::optional<std::string> value;
        std::optional<core::Duration> duration;  // none: refused
    };
    const Case cases[] = {
        {std::nullopt, core::Duration{30, 0}},
        {"+500", core::Duration{0, 500'000'000}},
        {"1500", core::Duration{1, 500'000'000}},
        {"18446744073709551615", core::Duration::from_millis(18446744073709551615u)},
        {"0", std::nullopt},
        {"-5", std::nullopt},
        {" 500", std::nullopt},
        {"1.5", std::nullopt},
        {"+", std::nullopt},
        {"++5", std::nullopt},
        {"", std::nullopt},
        {"18446744073709551616", std::nullopt},
    };
    for (const auto& c : cases) {
        // Lives for one iteration, so each case starts from its own setting; nullopt stands for an
        // unset variable.
        Variable variable("CLAUDE_STARTUP_TIMEOUT_MS", c.value);
        auto read = timeout("CLAUDE_STARTUP_TIMEOUT_MS", core::Duration{30, 0});
        if (c.duration) {
            ASSERT_TRUE(read) << c.value.value_or("unset");
            EXPECT_EQ(*read, *c.duration);
        } else {
            // The value can be read here because the one case without a value expects a duration.
            ASSERT_FALSE(read) << *c.value;
            EXPECT_EQ(read.error().message(),
                      "CLAUDE_STARTUP_TIMEOUT_MS must be a positive number of milliseconds");
            EXPECT_TRUE(is_config(read.error()));
        }
    }
}

// A bare name and an absolute path stay as given, while a relative path with a slash in it is put
// below the current directory. The wrapper check ignores case, as claude.CMD shows, and takes the
// extension as a whole, so claude.command passes.
TEST(ConfigExecutable, ResolvesTheConfiguredPath) {
    auto here = fs::current_path();
    struct Case {
        std::string value;
        std::string executable;  // empty: the error below
        std::string error;
    };
    const Case cases[] = {
        {"", "", "Claude Code is disabled: CLAUDE_EXECUTABLE is empty"},
        {"claude.CMD", "", "use the native Claude Code executable, not a .cmd or .bat wrapper"},
        {"bin/claude.bat", "", "use the native Claude Code executable, not a .cmd or .bat wrapper"},
        {"claude.command", "claude.command", ""},
        {"claude", "claude", ""},
        {"/opt/claude/claude", "/opt/claude/claude", ""},
        {"./claude", (here / "./claude").string(), ""},
        {"bin/claude", (here / "bin/claude").string(), ""},
    };
    for (const auto& c : cases) {
        auto config = Config::configured(c.value);
        if (c.error.empty()) {
            ASSERT_TRUE(config) << c.value;
            // The dot of ./claude is still in the expected path: the value is appended to the
            // current directory without being normalised.
            EXPECT_EQ(config->executable.string(), c.executable);
            EXPECT_TRUE(std::holds_alternative<Configured>(config->source));
        } else {
            ASSERT_FALSE(config) << c.value;
            EXPECT_EQ(config.error().message(), c.error);
        }
    }
}

// With CLAUDE_EXECUTABLE unset, from_env() settles on the pinned release at cache folder, version,
// claude. Each block below adds its own variables on top of the two set here, so the blocks do not
// affect one another.
TEST(ConfigEnvironment, PinnedReleaseLivesInTheCacheFolder) {
    Variable executable("CLAUDE_EXECUTABLE", std::nullopt);
    Variable startup("CLAUDE_STARTUP_TIMEOUT_MS", "2500");
    {
        Variable xdg("XDG_CACHE_HOME", "/var/cache/me");
        auto config = Config::from_env();
        ASSERT_TRUE(config) << config.error().message();
        EXPECT_EQ(config->executable, "/var/cache/me/korvel/claude/2.1.325/claude");
        EXPECT_EQ(config->startup_timeout, (core::Duration{2, 500'000'000}));
        // The test sets no CLAUDE_READ_TIMEOUT_MS, so this is the default of ten minutes.
        EXPECT_EQ(config->read_timeout, (core::Duration{600, 0}));
        ASSERT_TRUE(std::holds_alternative<Pinned>(config->source));
        EXPECT_EQ(std::get<Pinned>(config->source).cache, "/var/cache/me/korvel/claude");
    }
    {
        // A relative XDG_CACHE_HOME is passed over, and the folder comes from HOME with .cache
        // below it.
        Variable xdg("XDG_CACHE_HOME", "relative/cache");
        Variable home("HOME", "/home/me");
        auto config = Config::from_env();
        ASSERT_TRUE(config);
        EXPECT_EQ(config->executable, "/home/me/.cache/korvel/claude/2.1.325/claude");
    }
    {
        // With the relative value passed over and no home folder to fall back on, the result is an
        // error rather than a path below the current directory.
        Variable xdg("XDG_CACHE_HOME", "relative/cache");
        Variable home("HOME", std::nullopt);
        Variable profile("USERPROFILE", std::nullopt);
        auto config = Config::from_env();
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(),
                  "cannot locate the Claude Code cache because HOME is not set");
    }
    {
        // An unusable executable is reported before an unusable timeout.
        Variable empty("CLAUDE_EXECUTABLE", "");
        // Both settings are bad at once; with only one of them bad, the test could not show which
        // is checked first.
        Variable bad("CLAUDE_READ_TIMEOUT_MS", "0");
        auto config = Config::from_env();
        ASSERT_FALSE(config);
        EXPECT_EQ(config.error().message(), "Claude Code is disabled: CLAUDE_EXECUTABLE is empty");
    }
}

TEST(ConfigVersion, AcceptsTwoPointOnePointTwoEightyAndLater) {
    for (const char* accepted : {"2.1.280", "2.2.0", "2.10.0", "+2.1.+300", "2.1.325"})
        EXPECT_TRUE(supported(accepted)) << accepted;
    for (const char* refused : {"2.1.279", "2.0.999", "3.0.0", "2.1", "2.1.280.1", "2.1.280-beta",
                                "v2.1.300", "", "2..300", "2.1. 300"})
        EXPECT_FALSE(supported(refused)) << refused;
}

// Leading blanks and newlines are skipped and the next blank, here also a tab, ends the word. A
// successful run without output reports an empty version, while a nonzero exit code reports none,
// however good the output looks. Neither makes the call itself fail.
TEST(ConfigVersion, ReportsTheFirstWordOfASuccessfulRun) {
    struct Case {
        std::string output;
        int code;
        std::optional<std::string> version;
    };
    const Case cases[] = {{"2.1.300 (Claude Code)\n", 0, "2.1.300"},
                          {"\n  2.1.301\tbuild\n", 0, "2.1.301"},
                          {"", 0, ""},
                          {"2.1.300", 3, std::nullopt}};
    for (const auto& c : cases) {
        Fake fake(c.output, c.code);
        auto reported = reported_version(fake.program(), {30, 0}, [] { return false; });
        ASSERT_TRUE(reported) << reported.error().message();
        // Two optionals are compared, so an empty version does not pass for a missing one.
        EXPECT_EQ(*reported, c.version) << c.output;
    }
}

// The last case prints a version that would be accepted, but its exit code of 1 discards the
// output, and so the message quotes an empty version.
TEST(ConfigVersion, CheckRefusesAnotherVersionNamingWhatWasReported) {
    struct Case {
        std::string output;
        int code;
        std::string error;  // empty: accepted
    };
    const Case cases[] = {
        {"2.1.300 (Claude Code)\n", 0, ""},
        {"2.1.279\n", 0,
         "Claude Code 2.1.280 or newer in the 2.x series is required (reported `2.1.279`)"},
        {"2.1.300\n", 1,
         "Claude Code 2.1.280 or newer in the 2.x series is required (reported ``)"},
    };
    for (const auto& c : cases) {
        Fake fake(c.output, c.code);
        auto checked = fake.config().check_version({}, [] { return false; });
        if (c.error.empty()) {
            EXPECT_TRUE(checked) << checked.error().message();
        } else {
            ASSERT_FALSE(checked);
            EXPECT_EQ(checked.error().message(), c.error);
        }
    }
}

// The version check and the login question must start their child in the same way, so the loop
// makes one run of each and applies the same expectations after it.
TEST(ConfigVersion, ChildrenAreDetachedAndRunInAFolderOfTheirOwn) {
    Variable inside("CLAUDECODE", "1");
    Variable entry("CLAUDE_CODE_ENTRYPOINT", "cli");
    Variable port("CLAUDE_CODE_SSE_PORT", "4242");
    // The child must see 1, so the provider's value has to replace an inherited one and not just
    // fill a gap.
    Variable updater("DISABLE_AUTOUPDATER", "0");
    // The name ends in CLAUDECODE and must survive, which holds only if variables are removed by
    // their whole name.
    Variable kept("MY_CLAUDECODE", "kept");
    Fake fake("2.1.300", 0, R"({"loggedIn": true})", 0);
    auto config = fake.config();
    config.config_dir = "/accounts/work";
    for (int run = 0; run < 2; ++run) {
        if (run == 0) {
            ASSERT_TRUE(config.check_version({}, [] { return false; }));
        } else {
            ASSERT_EQ(config.authenticated(), true);
        }
        auto env = fake.seen("env");
        // The newline in front keeps the line MY_CLAUDECODE=kept from matching.
        EXPECT_THAT(env, ::testing::Not(::testing::HasSubstr("\nCLAUDECODE=")));
        EXPECT_THAT(env, ::testing::Not(::testing::HasSubstr("CLAUDE_CODE_ENTRYPOINT=")));
        EXPECT_THAT(env, ::testing::Not(::testing::HasSubstr("CLAUDE_CODE_SSE_PORT=")));
        EXPECT_THAT(env, ::testing::HasSubstr("DISABLE_AUTOUPDATER=1\n"));
        EXPECT_THAT(env, ::testing::HasSubstr("MY_CLAUDECODE=kept\n"));
        EXPECT_THAT(env, ::testing::HasSubstr("CLAUDE_CONFIG_DIR=/accounts/work\n"));
        // pwd ends its output with a newline, which is not part of the path.
        auto cwd = fs::path(fake.seen("cwd").substr(0, fake.seen("cwd").size() - 1));
        EXPECT_NE(cwd, fs::current_path());
        EXPECT_FALSE(fs::exists(cwd)) << "the working folder is removed afterwards";
    }
}

// The field and the exit code have to agree: true goes with 0, and false with 0 or 1. A
// contradiction such as true with 1, or a field that is absent or no boolean, is an error and not
// a plain no. Output that is not JSON has a message of its own.
TEST(ConfigAuthentication, ReadsLoggedInTogetherWithTheExitCode) {
    struct Case {
        std::string status;
        int code;
        std::optional<bool> answer;  // none: the error below
        std::string error;
    };
    const std::string undetermined = "cannot determine Claude Code authentication status";
    const Case cases[] = {
        {R"({"loggedIn": true, "method": "x"})", 0, true, ""},
        {R"({"loggedIn": false})", 0, false, ""},
        {R"({"loggedIn": false})", 1, false, ""},
        {R"({"loggedIn": false})", 2, std::nullopt, undetermined},
        {R"({"loggedIn": true})", 1, std::nullopt, undetermined},
        {R"({"loggedIn": "yes"})", 0, std::nullopt, undetermined},
        {R"({})", 0, std::nullopt, undetermined},
        {R"(logged in)", 0, std::nullopt, "Claude Code returned invalid authentication status"},
    };
    for (const auto& c : cases) {
        Fake fake("2.1.300", 0, c.status, c.code);
        auto answer = fake.config().authenticated();
        if (c.answer) {
            ASSERT_TRUE(answer) << c.status << ": " << answer.error().message();
            EXPECT_EQ(*answer, *c.answer) << c.status;
        } else {
            ASSERT_FALSE(answer) << c.status;
            EXPECT_EQ(answer.error().message(), c.error);
            EXPECT_TRUE(is_config(answer.error()));
        }
    }
}

TEST(ConfigAuthentication, AnExecutableThatCannotBeFoundIsNotLoggedIn) {
    auto folder = tests::folder();
    auto configured = Config::configured((folder.path() / "missing").string());
    // configured() does not look for the file, so a missing one shows only when it is asked
    // something.
    ASSERT_TRUE(configured);
    EXPECT_EQ(configured->authenticated(), false);

    // Before the pinned release is installed, the bare name is asked; here nothing answers it.
    Variable path("PATH", folder.path().string());
    // PATH names the scratch folder alone, so a claude installed on the machine cannot answer.
    // Nothing has been installed in the cache folder either, which is why the bare name is used.
    auto pinned = Config::pinned(install::Release::pinned(), folder.path() / "cache");
    EXPECT_EQ(pinned.authentication_executable(), "claude");
    EXPECT_EQ(pinned.authenticated(), false);
    // An installed-looking claude on PATH that gives no answer is false for the pinned source.
    tests::write_script(folder.path() / "claude", "#!/bin/sh\necho nonsense\n");
    // The same kind of output from a configured executable is an error, as the table in the test
    // above shows. The script still runs under the narrowed PATH, because /bin/sh is named in full
    // and echo is built into the shell.
    EXPECT_EQ(pinned.authenticated(), false);
}

}  // namespace
}  // namespace claude::config
