/*
 * Runs the built korvel executable with `doctor` and checks its exit status, output and error
 * stream. Each test makes a Home, puts files, a login or settings in or around it as needed, and
 * looks for expected findings in the Outcome of the finished process. The expected results show
 * that an error gives status 1 while warnings alone leave it 0. Apart from the update test, which
 * runs a separate copy of the executable, the tests go through the doctor helper.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "bin/run/tests/binary.hpp"
#include "stores/local/local.hpp"

namespace {

namespace fs = std::filesystem;
using binary::Home;

// The defaults keep a surrounding tmux out of the run and turn the browser tools off. Extra
// entries go behind them: the tmux test passes its own TMUX although the list already unsets it,
// and so relies on the later entry winning.
binary::Outcome doctor(const Home& home, binary::Environment extra = {}) {
    binary::Environment environment = {{"TMUX", std::nullopt}, {"BROWSER_EXECUTABLE", ""}};
    environment.insert(environment.end(), extra.begin(), extra.end());
    return binary::korvel(home, {"doctor"}, std::nullopt, environment);
}

bool has(const std::string& text, const std::string& part) {
    return text.find(part) != std::string::npos;
}

const std::string folder = fs::path(KORVEL_EXECUTABLE).parent_path().string();

TEST(DoctorBinary, AFreshMachineHasOnlyWarnings) {
    Home home;
    // This PATH lacks the executable's folder, which gives the first of the two warnings; the
    // second comes from the missing terminal.
    auto outcome = doctor(home, {{"PATH", "/usr/bin:/bin"}});
    EXPECT_EQ(outcome.status, 0) << outcome.err;
    EXPECT_EQ(outcome.err, "");
    auto config = home.config() / "korvel" / "korvel.yml";
    // Each text is searched for on its own, so the order of the findings is not fixed here.
    for (const auto& line :
         {"\u2714 The database is created on first use at " + home.database().string() + "\n",
          "\u2714 The built-in config is used, since " + config.string() + " does not exist\n",
          "! " + folder + " is not on PATH\n  Add " + folder + " to PATH\n",
          std::string("! Standard input, standard output and standard error are not a "
                      "terminal\n  The interactive session and logins need a terminal\n"),
          std::string("\u2714 The browser tools are off, since BROWSER_EXECUTABLE is empty\n"),
          std::string("\n0 errors, 2 warnings\n")})
        EXPECT_TRUE(has(outcome.out, line)) << line << "\nin\n" << outcome.out;
    // Matched by its beginning alone, since the rest of the line depends on the system.
    EXPECT_TRUE(has(outcome.out, "\u2714 Linux ")) << outcome.out;
    EXPECT_FALSE(has(outcome.out, "\x1b"));
    // The doctor tells where the database would go but must not create it.
    EXPECT_FALSE(fs::exists(home.database()));

    // The folder must be found despite the empty entry between the two colons and the slash at its
    // end, so comparing entries as plain text would not do.
    auto on_path = doctor(home, {{"PATH", "/usr/bin::" + folder + "/"}});
    EXPECT_TRUE(has(on_path.out, "\u2714 " + folder + " is on PATH\n")) << on_path.out;
}

TEST(DoctorBinary, ADatabaseThatCannotBeWrittenIsAnError) {
    Home home;
    fs::create_directories(home.database());  // a folder where the file belongs: even root fails
    auto outcome = doctor(home);
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(has(outcome.out, "\u2716 Cannot read and write " + home.database().string() +
                                     ": Is a directory\n  `" + home.database().string() +
                                     "` is a folder; korvel keeps its sessions in a file there: "
                                     "move it away\n"))
        << outcome.out;
    // The error stream gets just the count; the finding and its remedy stay in the standard
    // output.
    EXPECT_EQ(outcome.err, "Error: korvel doctor found 1 error\n");
}

TEST(DoctorBinary, WithoutAHomeNothingCanBeLocated) {
    Home home;
    // A relative XDG_DATA_HOME does not count, so the database depends on HOME, which is unset:
    // that is an error. The config has a built-in substitute, so the same lack is just a warning
    // there.
    auto outcome = doctor(home, {{"HOME", std::nullopt},
                                 {"XDG_DATA_HOME", "relative/data"},
                                 {"XDG_CONFIG_HOME", std::nullopt}});
    EXPECT_EQ(outcome.status, 1);
    EXPECT_TRUE(has(outcome.out,
                    "! XDG_DATA_HOME `relative/data` is ignored because it is not an absolute "
                    "path\n  Make it an absolute path, or unset it\n"
                    "\u2716 Cannot locate the database because HOME is not set\n  Set HOME\n"
                    "! The built-in config is used: cannot locate the config because HOME is not "
                    "set\n  Set HOME\n"))
        << outcome.out;
    EXPECT_EQ(outcome.err, "Error: korvel doctor found 1 error\n");
}

TEST(DoctorBinary, ReportsTheStoredModelAndTheConfigProblems) {
    Home home;
    home.log_in("anthropic");
    // An unclosed YAML list, so parsing must fail. The empty korvel.yaml beside it is ignored
    // because korvel.yml exists, even though that one is broken.
    home.write("config/korvel/korvel.yml", "mode: [\n");
    home.write("config/korvel/korvel.yaml", "");
    auto outcome = doctor(home);
    auto yml = (home.config() / "korvel" / "korvel.yml").string();
    EXPECT_TRUE(has(outcome.out, "\u2714 The database " + home.database().string() +
                                     " can be read and written\n\u2714 No model was used yet\n"))
        << outcome.out;
    EXPECT_TRUE(has(outcome.out, "! " + (home.config() / "korvel" / "korvel.yaml").string() +
                                     " is ignored because " + yml + " exists\n"))
        << outcome.out;
    EXPECT_TRUE(has(outcome.out, "! The config is ignored: " + yml + ": ")) << outcome.out;
    EXPECT_TRUE(has(outcome.out, "  Fix " + yml + "\n")) << outcome.out;
    EXPECT_FALSE(has(outcome.out, "is valid"));
}

// A file where a folder of korvel's belongs is an error that names it, in the doctor and in
// the commands.
TEST(DoctorBinary, AFileInTheWayOfTheDataFolderIsAnError) {
    struct Case {
        std::string name;
        fs::path blocker;  // made a file
        binary::Environment extra;
    };
    Home home;
    // With XDG_DATA_HOME unset the database belongs under .local/share in the home folder, so a
    // file in place of that folder blocks it. In the second case the data folder itself is the
    // file.
    const Case cases[] = {
        {"HOME", home.home(), {{"XDG_DATA_HOME", std::nullopt}}},
        {"XDG_DATA_HOME", home.data(), {}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The case before left a file where a folder belongs, so both folders are made anew. Then
        // the blocker alone is removed again, since a file cannot be created at the path of a
        // folder.
        fs::remove_all(home.home());
        fs::remove_all(home.data());
        fs::create_directories(home.home());
        fs::create_directories(home.data());
        fs::remove_all(c.blocker);
        std::ofstream(c.blocker) << "";
        auto database = c.extra.empty() ? home.database()
                                        : home.home() / ".local" / "share" / "korvel" / "korvel.db";
        auto outcome = doctor(home, c.extra);
        EXPECT_EQ(outcome.status, 1);
        EXPECT_TRUE(has(outcome.out, "\u2716 The database cannot be created at " +
                                         database.string() + ": `" + c.blocker.string() +
                                         "` is not a folder\n  Move it away, or set "
                                         "XDG_DATA_HOME to another folder\n"))
            << outcome.out;
        // The error must replace the finding for a missing database, not stand beside it.
        EXPECT_FALSE(has(outcome.out, "created on first use")) << outcome.out;

        // An ordinary command meets the same obstacle and must stop with the same advice.
        auto command = binary::korvel(home, {"session"}, std::nullopt, c.extra);
        EXPECT_EQ(command.status, 1);
        EXPECT_EQ(command.err, "Error: `" + c.blocker.string() +
                                   "` is not a folder: move it away, or set XDG_DATA_HOME to "
                                   "another folder\n");
    }
}

TEST(DoctorBinary, AnAgentsFileIsNoFolder) {
    Home home;
    home.write("config/korvel/agents", "");
    auto agents = (home.config() / "korvel" / "agents").string();
    auto outcome = doctor(home);
    EXPECT_TRUE(has(outcome.out, "! The agent files are ignored: `" + agents +
                                     "` is not a folder\n  Fix the agent files in " + agents +
                                     "\n"))
        << outcome.out;
}

TEST(DoctorBinary, ALoginIsFoundNotChecked) {
    Home home;
    home.log_in("anthropic");
    {
        // The inner scope destroys the store before the doctor opens the same database in a
        // process of its own.
        auto store = local::Local::open(home.database());
        ASSERT_TRUE(store);
        ASSERT_TRUE(store->save_settings(core::store::settings::SelectedModel{
            "anthropic", std::nullopt, "claude-test", "default"}));
    }
    auto outcome = doctor(home);
    EXPECT_TRUE(has(outcome.out,
                    "\u2714 The provider of the last used model anthropic/claude-test:default is "
                    "logged in (found, not checked)\n"))
        << outcome.out;
}

TEST(DoctorBinary, AnUpdateBackupIsALeftover) {
    Home home;
    // The leftover is looked for beside the executable, under its name plus `.old`, so the test
    // works in a separate folder and leaves the one of the shared executable alone.
    binary::OwnExecutable own;
    auto copy = own.path();
    std::ofstream(own.folder / "korvel.old") << "old";
    platform::process::Command command{copy, {"doctor"}};
    // The doctor helper has no parameter for the executable, so the environment is put together
    // here, again with the browser tools off.
    command.environment = home.environment();
    command.environment.emplace_back("BROWSER_EXECUTABLE", "");
    auto outcome = binary::spawn(std::move(command), std::nullopt);
    EXPECT_TRUE(has(outcome.out, "! " + copy.string() +
                                     ".old was left over by an update\n  Delete "
                                     "it once no korvel from before the update runs\n"))
        << outcome.out;
}

// A tmux server of the test's own, whose socket the TMUX variable names as tmux sets it.
struct Tmux {
    std::string name = "korvel-doctor-" + std::to_string(std::random_device{}());
    // The detached session keeps the server alive, for about 60 seconds at most should the
    // destructor not run.
    Tmux() { run({"new-session", "-d", "sleep 60"}); }
    ~Tmux() { run({"kill-server"}); }
    std::string run(std::vector<std::string> arguments) {
        // -L selects the server by its socket name, and -f /dev/null keeps the user's
        // configuration from changing the options under test.
        arguments.insert(arguments.begin(), {"-L", name, "-f", "/dev/null"});
        platform::process::Command command{"tmux", std::move(arguments)};
        command.environment = {{"TMUX", std::nullopt}};
        return binary::spawn(std::move(command), std::nullopt).out;
    }
};

TEST(DoctorBinary, InsideTmuxChecksItsOptions) {
    Tmux tmux;
    tmux.run({"set-option", "-s", "extended-keys", "off"});
    tmux.run({"set-option", "-s", "set-clipboard", "external"});
    auto socket = tmux.run({"display-message", "-p", "#{socket_path}"});
    // Without a reply there is no socket to test with, and pop_back on an empty string would be
    // undefined. The character it removes is the line feed after the path.
    ASSERT_FALSE(socket.empty());
    socket.pop_back();
    Home home;
    // TMUX holds the socket path, the server's process and the session, separated by commas; the
    // socket path is what leads to this server.
    auto outcome = doctor(home, {{"TMUX", socket + ",1,0"}});
    EXPECT_TRUE(has(outcome.out,
                    "! tmux has extended-keys off, which Shift+Enter needs\n"
                    "  Add `set -s extended-keys on` to ~/.tmux.conf\n"
                    "\u2714 tmux has set-clipboard external\n"))
        << outcome.out;
}

}  // namespace
