/*
 * Checks how configuration text is decoded and encoded, and how a `Location` loads and saves it on
 * disk. The text tests pin exact error messages with key path and position, and send values
 * through `encode` and back through `decode`. Tests on the `ConfigFile` fixture get a temporary
 * folder of their own and look at what saving leaves there: content, permissions, links and stray
 * files. A `Location` can hold state between calls: after a save refused because of a damaged
 * file, its next load returns the unsaved configuration.
 */
#include <cstdlib>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "stores/local/config.hpp"
#include "stores/local/tests/support.hpp"

namespace {

using core::Color;
using core::store::config::Config;
using core::store::config::Mode;
using core::store::config::Toggles;
using local::config::decode;
using local::config::encode;
using local::testing::read_file;
using local::testing::TempDir;
using local::testing::write_file;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Gives "read" for a text that decodes, so that a case expected to fail shows up as a mismatch of
// strings and no error is read where there is none.
std::string error_of(std::string_view text) {
    auto config = decode(text);
    return config ? "read" : config.error().render();
}

TEST(ConfigText, EmptyDocumentsSetNothing) {
    for (auto text : {"", "~", "# only a comment\n", "---\n", "null", "{}"}) {
        auto config = decode(text);
        ASSERT_TRUE(config) << text;
        EXPECT_EQ(*config, Config{}) << text;
    }
}

TEST(ConfigText, ReadsEveryKey) {
    // A text field takes the unquoted `42` as written, and `False` and `TRUE` are booleans. The
    // tool `z` and the mode `b` appear twice: in these two maps the later value wins, whereas a
    // repeated field such as `model` is refused.
    auto config = decode(R"(mode: Plan
model: 42
prompt: ''
tools: {z: true, a: false, n: null, z: false}
autoUpdate: False
titles: TRUE
modes:
  b:
    description: d
    color: gray
    model: m
    tools: {}
    prompt: |
      line one
      line two
  a:
  c: {}
  b: ~
)");
    ASSERT_TRUE(config) << config.error().render();
    EXPECT_EQ(config->mode, "Plan");
    EXPECT_EQ(config->model, "42");
    EXPECT_EQ(config->prompt, "");
    EXPECT_EQ(config->tools, (Toggles{{"a", false}, {"n", std::nullopt}, {"z", false}}));
    EXPECT_EQ(config->autoUpdate, false);
    EXPECT_EQ(config->titles, true);
    ASSERT_EQ(config->modes.size(), 3u);
    EXPECT_EQ(config->modes[0].first, "b");
    EXPECT_FALSE(config->modes[0].second) << "the later value wins, in the first place";
    EXPECT_EQ(config->modes[1].first, "a");
    // A mode without a value is listed with no `Mode`, while `c: {}` gives a default one; the two
    // must stay distinct.
    EXPECT_FALSE(config->modes[1].second);
    EXPECT_EQ(config->modes[2], (std::pair<std::string, std::optional<Mode>>{"c", Mode{}}));

    // The fields of `b` were discarded above along with its first value, so they are checked in a
    // second text. The block scalar keeps its final line break, hence `x\n`.
    auto modes =
        decode("modes:\n  b:\n    color: gray\n    tools: {}\n    prompt: |\n      x\n  a: {}\n");
    ASSERT_TRUE(modes);
    EXPECT_EQ(modes->modes[0].second->color, Color::Gray);
    EXPECT_EQ(modes->modes[0].second->tools, Toggles{});
    EXPECT_EQ(modes->modes[0].second->prompt, "x\n");
}

TEST(ConfigText, NullsAndEmptyValues) {
    // A key with nothing after it counts as absent even for `tools` and `modes`, where a written
    // `null` or `~` is refused at the top level.
    auto config = decode("mode:\nmodel: null\ntools:\nmodes:\ntitles: ~\n");
    ASSERT_TRUE(config) << config.error().render();
    EXPECT_EQ(*config, Config{});
    // Inside a mode a written null does stand for no tool map, and quotes make `null` ordinary
    // text.
    auto mode = decode("modes:\n  m:\n    tools: null\n    model: \"null\"\n");
    ASSERT_TRUE(mode);
    EXPECT_FALSE(mode->modes[0].second->tools);
    EXPECT_EQ(mode->modes[0].second->model, "null");
}

TEST(ConfigText, Refusals) {
    struct Case {
        std::string text;
        std::string error;
    };
    // Positions count from 1: in `titles: yes` the value follows eight characters, so it is at
    // column 9. The path in front names the value at fault, or the enclosing mode when one of its
    // keys is unknown or repeated. `yes`, `on`, `1` and a quoted `"true"` are not booleans, and
    // field names and colours must match in letter case.
    std::vector<Case> cases = {
        {"theme: x\n",
         "unknown field `theme`, expected one of `mode`, `model`, `prompt`, `tools`, "
         "`autoUpdate`, `titles`, `modes` at line 1 column 1"},
        {"AutoUpdate: true\n",
         "unknown field `AutoUpdate`, expected one of `mode`, `model`, `prompt`, `tools`, "
         "`autoUpdate`, `titles`, `modes` at line 1 column 1"},
        {"titles: yes\n",
         "titles: invalid type: string \"yes\", expected a boolean at line 1 column 9"},
        {"titles: \"true\"\n",
         "titles: invalid type: string \"true\", expected a boolean at line 1 column 9"},
        {"titles: 1\n", "titles: invalid type: integer `1`, expected a boolean at line 1 column 9"},
        {"tools: null\n", "tools: invalid type: unit value, expected a map at line 1 column 8"},
        {"modes: ~\n", "modes: invalid type: unit value, expected a map at line 1 column 8"},
        {"model: a\nmodel: b\n", "duplicate field `model` at line 2 column 1"},
        {"model: [a]\n", "model: invalid type: sequence, expected a string at line 1 column 8"},
        {"modes:\n  m:\n    color: purple\n",
         "modes.m.color: unknown variant `purple`, expected one of `red`, `green`, `yellow`, "
         "`blue`, `magenta`, `cyan`, `white`, `gray` at line 3 column 12"},
        {"modes:\n  m:\n    color: Red\n",
         "modes.m.color: unknown variant `Red`, expected one of `red`, `green`, `yellow`, "
         "`blue`, `magenta`, `cyan`, `white`, `gray` at line 3 column 12"},
        {"modes:\n  m:\n    name: x\n",
         "modes.m: unknown field `name`, expected one of `description`, `color`, `model`, "
         "`tools`, `prompt` at line 3 column 5"},
        {"modes:\n  m:\n    model: a\n    model: b\n",
         "modes.m: duplicate field `model` at line 4 column 5"},
        {"modes:\n  m: plain\n",
         "modes.m: invalid type: string \"plain\", expected struct StoredMode at line 2 column 6"},
        {"tools:\n  t: on\n",
         "tools.t: invalid type: string \"on\", expected a boolean at line 2 column 6"},
        {"just a sentence\n",
         "invalid type: string \"just a sentence\", expected struct Stored at line 1 column 1"},
        {"[1]\n", "invalid type: sequence, expected struct Stored at line 1 column 1"},
        {"? [a]\n: b\n", "invalid type: sequence, expected field identifier at line 1 column 3"},
        {"a: b: c\n", "mapping values are not allowed in this context at line 1 column 5"},
        {"a: 1\n---\nb: 2\n",
         "deserializing from YAML containing more than one document is not supported"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(error_of(c.text), c.error) << c.text;
}

TEST(ConfigText, AliasesAreExpandedWithinLimits) {
    auto config = decode("modes:\n  a: &m {model: x}\n  b: *m\n");
    ASSERT_TRUE(config) << config.error().render();
    EXPECT_EQ(config->modes[1].second->model, "x");
    // Each list from `b` to `h` holds ten aliases of the one before: `a` stands for 10 texts, `b`
    // for 100 and `h` for 100,000,000. The error must be the limit and not the unknown field `a`,
    // so the limit has to strike before keys are judged.
    std::string bomb = "a: &a [x, x, x, x, x, x, x, x, x, x]\n";
    for (char c = 'b'; c <= 'h'; ++c) {
        std::string previous(1, char(c - 1));
        bomb += std::string(1, c) + ": &" + c + " [*" + previous;
        for (int i = 0; i < 9; ++i)
            bomb += ", *" + previous;
        bomb += "]\n";
    }
    EXPECT_THAT(error_of(bomb), StartsWith("repetition limit exceeded"));
}

TEST(ConfigText, AliasesAreWeighedInBytes) {
    for (const auto& flood : local::testing::alias_floods())
        EXPECT_THAT(error_of(flood), StartsWith("repetition limit exceeded")) << flood.size();
    // Aliases of a long text within a few times the file's size are fine.
    std::string some = "prompt: &p " + std::string(100'000, 'x') +
                       "\nmodes: {a: {prompt: *p}, "
                       "b: {prompt: *p}}\n";
    // The long text occurs three times, once at the anchor and twice through `*p`, so expansion
    // gives about 300,000 bytes from a file of about 100,000.
    auto config = decode(some);
    ASSERT_TRUE(config) << config.error().render();
    EXPECT_EQ(config->modes[1].second->prompt, std::string(100'000, 'x'));
}

TEST(ConfigText, WritesWhatIsSetInOrder) {
    Config titles;
    titles.titles = true;
    EXPECT_EQ(*encode(titles), "titles: true\n");
    EXPECT_EQ(*encode(Config{}), "{}\n");

    Config config;
    // Written bare, `null` would read back as no mode at all, so the comparison after the round
    // trip requires it to be written as text.
    config.mode = "null";
    config.model = "anthropic/claude:default";
    config.prompt = "first\nsecond\n";
    config.tools = {{"z", true}, {"a", false}, {"n", std::nullopt}};
    config.autoUpdate = false;
    Mode mode;
    mode.color = Color::Magenta;
    // Within a mode an empty tool map counts as set and is written as `tools: {}`, unlike the one
    // at the top level below.
    mode.tools = Toggles{};
    mode.prompt = "";
    config.modes = {{"b", mode}, {"a", std::nullopt}, {"true", Mode{}}};
    auto text = encode(config);
    ASSERT_TRUE(text);
    auto back = decode(*text);
    ASSERT_TRUE(back) << *text << back.error().render();
    EXPECT_EQ(*back, config) << *text;
    // The tools were given as `z`, `a`, `n` and are written sorted by name, while the modes keep
    // the order they were given in.
    EXPECT_THAT(*text, HasSubstr("tools:\n  a: false\n  n: null\n  z: true\n"));
    EXPECT_THAT(*text, HasSubstr("autoUpdate: false\nmodes:\n  b:\n    color: magenta\n    "
                                 "tools: {}\n"));
    Config empty_tools;
    empty_tools.tools = {};
    EXPECT_EQ(*encode(empty_tools), "{}\n") << "an empty top-level tool map is not written";
}

TEST(ConfigText, OddTextsReadBackUnchanged) {
    // Written bare, several of these would change: `~` would become a null, `#c` a comment, and
    // outer spaces would be lost. Each text serves as a value and as a mode name, so keys are
    // covered too.
    for (std::string text : {"", "~", "yes", "42", "-x", "a: b", "#c", " lead", "trail ", "x\n",
                             "\ttab", "quote\"s", "it's", "multi\nline\n\n", "ünï"}) {
        Config config;
        config.prompt = text;
        config.modes = {{text, std::nullopt}};
        auto written = encode(config);
        ASSERT_TRUE(written) << text;
        auto back = decode(*written);
        ASSERT_TRUE(back) << *written;
        EXPECT_EQ(back->prompt, text) << *written;
        EXPECT_EQ(back->modes[0].first, text) << *written;
    }
}

class ConfigFile : public ::testing::Test {
  protected:
    TempDir dir_;
    // `dir_` must stay declared first: members are initialised in the order of declaration, and
    // the location is made from its path.
    local::config::Location location_ = local::config::Location::folder(dir_.path());
};

TEST_F(ConfigFile, ChoosesTheFile) {
    // The `.yml` name is the default when neither file exists. The `.yaml` one is chosen while it
    // stands alone, and `.yml` wins again once both are there.
    EXPECT_EQ(local::config::file(dir_.path()), dir_ / "korvel.yml");
    write_file(dir_ / "korvel.yaml", "");
    EXPECT_EQ(local::config::file(dir_.path()), dir_ / "korvel.yaml");
    std::filesystem::create_directory(dir_ / "korvel.yml");
    EXPECT_EQ(local::config::file(dir_.path()), dir_ / "korvel.yml") << "a folder counts";
}

TEST_F(ConfigFile, LoadsWhatIsThere) {
    // A missing file loads as the default configuration. The same location is asked again after
    // each write, so an earlier result must not stand in for the file.
    auto missing = location_.load();
    ASSERT_TRUE(missing);
    EXPECT_EQ(*missing, Config{});
    write_file(dir_ / "korvel.yml", "autoUpdate: false\n");
    EXPECT_EQ(location_.load()->autoUpdate, false);
    write_file(dir_ / "korvel.yml", "modes:\n  m:\n    color: purple\n");
    auto purple = location_.load();
    ASSERT_FALSE(purple);
    EXPECT_THAT(purple.error().render(), StartsWith((dir_ / "korvel.yml").string() +
                                                    ": modes.m.color: unknown variant `purple`"));
    // The byte 0xff cannot occur in UTF-8, so the text is refused as a whole, with no key or
    // position in the message.
    write_file(dir_ / "korvel.yml", "prompt: \xff\n");
    EXPECT_EQ(location_.load().error().render(),
              (dir_ / "korvel.yml").string() + ": stream did not contain valid UTF-8");
}

TEST_F(ConfigFile, AFolderWhereTheFileShouldBe) {
    std::filesystem::create_directory(dir_ / "korvel.yml");
    auto path = (dir_ / "korvel.yml").string();
    EXPECT_EQ(location_.load().error().render(), path + ": Is a directory");
    Config config;
    config.titles = true;
    auto saved = location_.save(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().render(), path + ": Is a directory");
    for (const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        EXPECT_EQ(entry.path().filename(), "korvel.yml") << "no temporary file is left";
    }
}

TEST_F(ConfigFile, SavesByReplacingTheFile) {
    Config config;
    config.titles = true;
    auto nested = local::config::Location::folder(dir_ / "a" / "b");
    ASSERT_TRUE(nested.save(config));
    EXPECT_EQ(read_file(dir_ / "a" / "b" / "korvel.yml"), "titles: true\n");

    // A save must go to the existing `.yaml` file; a new `.yml` beside it would take precedence at
    // the next load.
    write_file(dir_ / "korvel.yaml", "model: old\n");
    // 0640 differs from the 0600 that a new file gets, so finding it after the save shows that the
    // old permissions were kept.
    std::filesystem::permissions(dir_ / "korvel.yaml", std::filesystem::perms(0640));
    ASSERT_TRUE(location_.save(config));
    EXPECT_EQ(read_file(dir_ / "korvel.yaml"), "titles: true\n");
    EXPECT_FALSE(std::filesystem::exists(dir_ / "korvel.yml"));
    EXPECT_EQ(std::filesystem::status(dir_ / "korvel.yaml").permissions(),
              std::filesystem::perms(0640));
    EXPECT_EQ(*location_.load(), config);
    std::size_t files = 0;
    for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(dir_.path())) {
        ++files;
    }
    EXPECT_EQ(files, 2u) << "only korvel.yaml and the folder a";
}

// A file that does not load is never replaced: the save fails as the load does, and the
// configuration holds in memory for the run; once the file loads again, saves write it.
TEST_F(ConfigFile, AFileThatDoesNotLoadIsNeverReplaced) {
    std::vector<std::string> damaged = {
        "prompt: \xff\n",
        "modes:\n  m:\n    color: purple\n",
        "tools: [unclosed\n",
        local::testing::alias_floods()[1],
    };
    auto path = dir_ / "korvel.yml";
    Config config;
    config.titles = true;
    for (const auto& text : damaged) {
        SCOPED_TRACE(text.substr(0, 40));
        write_file(path, text);
        // Each text needs a new location, because the refused save below leaves its configuration
        // in the location's memory.
        auto location = local::config::Location::folder(dir_.path());
        auto error = location.load().error().render();
        ASSERT_THAT(error, StartsWith(path.string() + ": "));
        auto saved = location.save(config);
        ASSERT_FALSE(saved);
        EXPECT_EQ(saved.error().render(), error);
        EXPECT_EQ(read_file(path), text);
        EXPECT_EQ(*location.load(), config) << "the change holds for this run";
        // Another location for the same folder knows nothing of the unsaved change and still
        // reports the state on disk.
        EXPECT_EQ(local::config::Location::folder(dir_.path()).load().error().render(), error);
    }
    std::filesystem::remove(path);
    // An ordinary open of a named pipe waits for its other end, so a save that did this would hang
    // here. The path is quoted because it passes through the shell.
    ASSERT_EQ(std::system(("mkfifo " + local::testing::shell_quote(path.string())).c_str()), 0);
    auto saved = location_.save(config);
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().render(), path.string() + ": not a regular file");
    EXPECT_TRUE(std::filesystem::is_fifo(path));

    std::filesystem::remove(path);
    write_file(path, "model: old\n");
    config.model = "new";
    // The last save of this location was refused, yet this one goes through, since the file loads
    // again. `titles` is still set from above, hence two lines.
    ASSERT_TRUE(location_.save(config));
    EXPECT_EQ(read_file(path), "model: new\ntitles: true\n");
    EXPECT_EQ(*local::config::Location::folder(dir_.path()).load(), config);
}

// The configuration file is the user's: another link to it sees the saved text, and a new one
// is for the user alone.
TEST_F(ConfigFile, SavingKeepsTheFileItWas) {
    Config config;
    config.model = "new";
    ASSERT_TRUE(location_.save(config));
    EXPECT_EQ(std::filesystem::status(dir_ / "korvel.yml").permissions(),
              std::filesystem::perms(0600));
    std::filesystem::permissions(dir_ / "korvel.yml", std::filesystem::perms(0640));
    // A hard link shares the file's data, so the other name sees the new text only if saving
    // writes into the existing file. A new file put under the old name would leave the link count
    // at 1.
    std::filesystem::create_hard_link(dir_ / "korvel.yml", dir_ / "dotfiles-korvel.yml");
    config.model = "newer";
    ASSERT_TRUE(location_.save(config));
    EXPECT_EQ(read_file(dir_ / "dotfiles-korvel.yml"), "model: newer\n");
    EXPECT_EQ(std::filesystem::hard_link_count(dir_ / "korvel.yml"), 2u);
    EXPECT_EQ(std::filesystem::status(dir_ / "korvel.yml").permissions(),
              std::filesystem::perms(0640));
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_.path()), {}), 2);
}

TEST_F(ConfigFile, SavesThroughALink) {
    std::filesystem::create_directory(dir_ / "real");
    write_file(dir_ / "real" / "config.yml", "model: old\n");
    std::filesystem::create_directory(dir_ / "conf");
    std::filesystem::create_symlink(dir_ / "real" / "config.yml", dir_ / "conf" / "korvel.yml");
    auto linked = local::config::Location::folder(dir_ / "conf");
    EXPECT_EQ(linked.load()->model, "old");
    Config config;
    config.model = "new";
    // Saving must follow the link: replacing the link itself would leave the real file with its
    // old text.
    ASSERT_TRUE(linked.save(config));
    EXPECT_TRUE(std::filesystem::is_symlink(dir_ / "conf" / "korvel.yml"));
    EXPECT_EQ(read_file(dir_ / "real" / "config.yml"), "model: new\n");
    for (const auto& folder : {dir_ / "real", dir_ / "conf"}) {
        std::size_t files = 0;
        for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder))
            ++files;
        EXPECT_EQ(files, 1u) << folder;
    }
}

TEST_F(ConfigFile, AFolderThatCannotBeCreated) {
    write_file(dir_ / "file", "");
    // A regular file stands where a parent folder is needed. The error names the configuration
    // file that could not be saved, not the folder that could not be made.
    auto blocked = local::config::Location::folder(dir_ / "file" / "sub");
    auto saved = blocked.save(Config{});
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().render(),
              (dir_ / "file" / "sub" / "korvel.yml").string() + ": Not a directory");
}

TEST(ConfigMemory, KeepsACopy) {
    auto memory = local::config::Location::memory();
    EXPECT_EQ(*memory.load(), Config{});
    Config config;
    config.mode = "x";
    ASSERT_TRUE(memory.save(config));
    EXPECT_EQ(*memory.load(), config);
    // A location that could not be determined carries its reason, and loading and saving both fail
    // with exactly that text, with no path in front.
    auto nowhere =
        local::config::Location::unavailable("cannot locate the config because HOME is not set");
    EXPECT_EQ(nowhere.load().error().render(), "cannot locate the config because HOME is not set");
    EXPECT_EQ(nowhere.save(config).error().render(),
              "cannot locate the config because HOME is not set");
}

}  // namespace
