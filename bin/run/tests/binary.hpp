#pragma once

// Running the built korvel executable in a fresh set of folders, and reading what it left.

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "platform/process.hpp"
#include "stores/local/local.hpp"

namespace binary {

namespace fs = std::filesystem;
using Environment = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The folders of one test: configuration, data, home and the workspace, all empty at first.
struct Home {
    Home()
        : root(fs::temp_directory_path() /
               ("korvel-bin-" + std::to_string(std::random_device{}()))) {
        for (const auto* folder : {"config", "data", "home", "work"})
            fs::create_directories(root / folder);
        root = fs::canonical(root);
    }
    ~Home() { fs::remove_all(root); }
    Home(const Home&) = delete;
    Home& operator=(const Home&) = delete;

    fs::path config() const { return root / "config"; }
    fs::path data() const { return root / "data"; }
    fs::path home() const { return root / "home"; }
    fs::path work() const { return root / "work"; }
    fs::path database() const { return data() / "korvel" / "korvel.db"; }

    void write(const fs::path& relative, const std::string& text) const {
        auto path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path, std::ios::binary) << text;
    }

    // A saved credential for the default account of the provider, logged in with `method`.
    void log_in(const std::string& provider, const std::string& method,
                const core::provider::Credential& credential) const {
        auto store = local::Local::open(database());
        ASSERT_TRUE(store) << store.error().message;
        auto saved = store->save_credential(provider, std::nullopt, method, credential);
        ASSERT_TRUE(saved) << saved.error().message;
    }
    // A saved API key for the default account of the provider.
    void log_in(const std::string& provider, const std::string& key = "sk-test") const {
        log_in(provider, "api-key", core::provider::Credential::ApiToken{key});
    }

    Environment environment() const {
        return {{"XDG_CONFIG_HOME", config().string()},
                {"XDG_DATA_HOME", data().string()},
                {"XDG_CACHE_HOME", (root / "cache").string()},
                {"HOME", home().string()},
                {"USERPROFILE", std::nullopt},
                // The providers' endpoints of the developer's shell never reach a test.
                {"ANTHROPIC_BASE_URL", std::nullopt},
                {"OPENAI_BASE_URL", std::nullopt},
                {"OPENAI_CODEX_CLIENT_VERSION", std::nullopt},
                {"OPENROUTER_BASE_URL", std::nullopt},
                {"OLLAMA_BASE_URL", std::nullopt},
                {"XAI_BASE_URL", std::nullopt},
                {"DEEPSEEK_BASE_URL", std::nullopt},
                {"GOOGLE_BASE_URL", std::nullopt},
                {"KIMI_BASE_URL", std::nullopt},
                {"LMSTUDIO_BASE_URL", std::nullopt},
                {"LM_API_TOKEN", std::nullopt},
                {"NO_COLOR", std::nullopt},
                {"no_proxy", "127.0.0.1"},
                // The automatic update check of interactive sessions finds nothing listening.
                {"KORVEL_DOWNLOAD_URL", "http://127.0.0.1:1/d"}};
    }

    fs::path root;
};

// A korvel executable of the test's own, alone in a fresh folder, for tests that replace it or
// put programs beside it. It is a hard link on the build's file system, so that the size and
// the file system of the temporary folder never matter (an instrumented build is hundreds of
// megabytes); a copy only where links cannot be made. Removed with its folder.
struct OwnExecutable {
    OwnExecutable()
        : folder(fs::path(KORVEL_EXECUTABLE).parent_path().parent_path() / "own-executables" /
                 std::to_string(std::random_device{}())) {
        fs::create_directories(folder);
        std::error_code unlinkable;
        fs::create_hard_link(KORVEL_EXECUTABLE, path(), unlinkable);
        if (unlinkable) fs::copy_file(KORVEL_EXECUTABLE, path());
    }
    ~OwnExecutable() {
        std::error_code ignored;
        fs::remove_all(folder, ignored);
    }
    OwnExecutable(const OwnExecutable&) = delete;
    OwnExecutable& operator=(const OwnExecutable&) = delete;

    fs::path path() const { return folder / "korvel"; }

    fs::path folder;
};

struct Outcome {
    int status = -1;
    std::string out;
    std::string err;
};

inline std::string read_all(platform::process::Pipe& pipe, platform::process::Deadline deadline) {
    std::string text;
    std::array<char, 8192> buffer{};
    while (true) {
        auto got = pipe.read(buffer, deadline);
        if (!got || *got == 0) return text;
        text.append(buffer.data(), *got);
    }
}

// Runs a program to its end (killed after 30 s); no input means standard input is /dev/null.
inline Outcome spawn(platform::process::Command command, const std::optional<std::string>& input) {
    command.input = input ? platform::process::Stdio::Pipe : platform::process::Stdio::Null;
    command.output = platform::process::Stdio::Pipe;
    command.error = platform::process::Stdio::Pipe;
    auto child = platform::process::Child::spawn(command);
    if (!child) {
        ADD_FAILURE() << "cannot start " << command.program << ": " << child.error().message();
        return {};
    }
    auto deadline = platform::process::Clock::now() + std::chrono::seconds(30);
    std::string err;
    std::thread errors([&] { err = read_all(*child->error, deadline); });
    if (input) {
        (void)child->input->write(*input, deadline);
        child->input->close();
    }
    Outcome outcome;
    outcome.out = read_all(*child->output, deadline);
    errors.join();
    outcome.err = std::move(err);
    auto status = child->wait(deadline);
    if (!status) {
        child->kill();
        ADD_FAILURE() << "the program did not end in time";
        return outcome;
    }
    outcome.status = status->code.value_or(128 + status->signal.value_or(0));
    return outcome;
}

// Runs korvel in the workspace of `home`.
inline Outcome korvel(const Home& home, std::vector<std::string> arguments,
                      const std::optional<std::string>& input = std::nullopt,
                      const Environment& extra = {}) {
    platform::process::Command command{KORVEL_EXECUTABLE, std::move(arguments)};
    command.environment = home.environment();
    command.environment.insert(command.environment.end(), extra.begin(), extra.end());
    command.directory = home.work();
    return spawn(std::move(command), input);
}

// A command line for sh, every word in single quotes.
inline std::string shell_words(const std::vector<std::string>& words) {
    std::string line;
    for (const auto& word : words) {
        std::string quoted = "'";
        for (char c : word)
            quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
        line += (line.empty() ? "" : " ") + quoted + "'";
    }
    return line;
}

// The sqlite3 shell's output for a query of the database.
inline std::string sqlite(const fs::path& database, const std::string& query) {
    return spawn({"sqlite3", {database.string(), query}}, std::nullopt).out;
}

// The lines of a text, without their line feeds.
inline std::vector<std::string> lines(const std::string& text) {
    std::vector<std::string> result;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);)
        result.push_back(line);
    return result;
}

// The JSON values of a text, one a line.
inline std::vector<nlohmann::json> json_lines(const std::string& text) {
    std::vector<nlohmann::json> values;
    for (const auto& line : lines(text))
        values.push_back(nlohmann::json::parse(line));
    return values;
}

// A session stored in `database` with only `events`, as a process killed early leaves it; its
// identifier, or empty (with a test failure) when the store refuses.
inline std::string stored_session(const fs::path& database,
                                  const std::vector<core::session::Event>& events = {}) {
    auto store = local::Local::open(database);
    if (!store) {
        ADD_FAILURE() << store.error().message;
        return {};
    }
    auto session = store->create_session();
    if (!session) {
        ADD_FAILURE() << session.error().message;
        return {};
    }
    for (const auto& event : events)
        if (auto added = store->append_event(session->id, core::Time{}, event); !added) {
            ADD_FAILURE() << added.error().message;
            return {};
        }
    return session->id;
}

}  // namespace binary
