/*
 * Checks how the browser's executable is chosen from BROWSER_EXECUTABLE and PATH, and how
 * BROWSER_HEADLESS is read. The Machine fixture builds a folder tree of pretend browsers, and the
 * tests point the process's real environment at it before they call locate(). shown turns the
 * resulting variant into one string, so a table row can state both the kind of result and its
 * path.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "extensions/browser/src/discovery.hpp"
#include "platform/env.hpp"

namespace {

namespace fs = std::filesystem;
using namespace browser::discovery;

// Fixture for tests that change process-wide state. Its members record the current folder and both
// variables as the object is built, before a test body can alter them.
struct Machine : ::testing::Test {
    fs::path root =
        fs::temp_directory_path() / ("korvel-discovery-" + std::to_string(std::random_device{}()));

    fs::path start = fs::current_path();
    std::optional<std::string> path = platform::env::get("PATH");
    std::optional<std::string> browser = platform::env::get("BROWSER_EXECUTABLE");
    void SetUp() override { fs::create_directories(root); }
    // A test may enter the folder and change the variables; later tests of the process need the
    // ones it started with.
    void TearDown() override {
        // Leaves the tree before it is removed, since a test may have made a folder inside it the
        // current one.
        fs::current_path(start);
        // An empty optional unsets the variable, so one that was absent at the start is absent
        // again and not merely empty.
        platform::env::set("PATH", path);
        platform::env::set("BROWSER_EXECUTABLE", browser);
        fs::remove_all(root);
    }

    // Creates a small file under root along with its parent folders. It gets no execute
    // permission, so a lookup that finds it goes by the name and the kind of entry.
    fs::path file(const std::string& relative) {
        auto path = root / relative;
        fs::create_directories(path.parent_path());
        std::ofstream(path) << "#!/bin/sh\n";
        return path;
    }
};

// std::visit needs an overload for every alternative, so a new kind of Discovery without one here
// does not compile.
std::string shown(const Discovery& discovery) {
    struct {
        std::string operator()(const Configured& c) { return "configured " + c.path.string(); }
        std::string operator()(const Found& f) { return "found " + f.path.string(); }
        std::string operator()(const Disabled&) { return "disabled"; }
        std::string operator()(const Missing&) { return "missing"; }
    } visit;
    return std::visit(visit, discovery);
}

TEST_F(Machine, LocatesTheBrowserFromTheVariableOrThePath) {
    auto a = root / "a", b = root / "b", c = root / "c";
    file("a/chromium");
    file("b/google-chrome-stable");
    file("b/msedge.exe");
    file("c/brave");
    file("c/brave.exe");
    fs::create_directories(root / "d/chrome");  // a folder is no browser
    // The current folder holds a browser, but an empty PATH entry does not name it.
    file("here/chromium");
    fs::current_path(root / "here");

    struct Case {
        std::optional<std::string> variable;
        std::string path;
        std::string expected;
    };
    // An empty variable disables the browser, while an unset one starts a search of PATH. A bare
    // name is looked up there: "msedge" with a:b finds nothing in a, then b/msedge.exe. If no
    // folder has it, the name is kept as given, and so is a value with a slash. Folder c holds
    // both brave and brave.exe, and the .exe one wins.
    const std::vector<Case> cases = {
        {"", a.string(), "disabled"},
        {"msedge", a.string() + ":" + b.string(), "configured " + (b / "msedge.exe").string()},
        {"msedge", a.string(), "configured msedge"},
        {"brave", c.string(), "configured " + (c / "brave.exe").string()},
        {"/nowhere/chrome", b.string(), "configured /nowhere/chrome"},
        {"./chromium", a.string(), "configured ./chromium"},
        {std::nullopt, a.string() + ":" + b.string(),
         "found " + (b / "google-chrome-stable").string()},
        {std::nullopt, "::" + a.string(), "found " + (a / "chromium").string()},
        {std::nullopt, c.string(), "found " + (c / "brave.exe").string()},
        {std::nullopt, (root / "d").string(), "missing"},
        {std::nullopt, ":", "missing"},
        {std::nullopt, "", "missing"},
    };
    for (const auto& c : cases) {
        platform::env::set("BROWSER_EXECUTABLE", c.variable);
        platform::env::set("PATH", c.path);
        EXPECT_EQ(shown(locate()), c.expected) << c.variable.value_or("(unset)") << " " << c.path;
    }
    // An unset PATH is a different input from the empty one in the table, and must also end in
    // "missing".
    platform::env::set("BROWSER_EXECUTABLE", std::nullopt);
    platform::env::set("PATH", std::nullopt);
    EXPECT_EQ(shown(locate()), "missing");
    EXPECT_EQ(on_path("chromium"), std::nullopt);
}

TEST(Discovery, CandidatesTryTheExeNameFirst) {
    // The suffix is added without a look at the name, so "brave.exe" is first tried as
    // "brave.exe.exe" and then as it stands.
    auto pair = candidates("/bin", "brave.exe");
    EXPECT_EQ(pair[0], fs::path("/bin/brave.exe.exe"));
    EXPECT_EQ(pair[1], fs::path("/bin/brave.exe"));
}

TEST(Discovery, HeadlessUnlessTheVariableSaysOtherwise) {
    // Headless is the default, and just a whole word such as off, false, 0 or no turns it off.
    // Case and surrounding blanks are ignored, including the Unicode spaces U+00A0 and U+3000. "n"
    // and "falsee" show that neither a prefix nor a longer word counts.
    const std::vector<std::pair<std::optional<std::string>, bool>> cases = {
        {std::nullopt, true},
        {"", true},
        {"   ", true},
        {"true", true},
        {"1", true},
        {"yes", true},
        {"n", true},
        {"falsee", true},
        {" Off ", false},
        {"FALSE", false},
        {"0", false},
        {"no", false},
        {"\u00a0off\u3000", false},
        {"\tNo\n", false},
    };
    for (const auto& [value, headless_expected] : cases) {
        platform::env::set("BROWSER_HEADLESS", value);
        EXPECT_EQ(headless(), headless_expected) << value.value_or("(unset)");
    }
}

}  // namespace
