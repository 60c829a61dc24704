/*
 * Tests reading an image from the clipboard through an external reader program. Most cases put
 * fake shell scripts on a PATH of their own and vary the display variables, which decide the
 * reader that is tried; the last one uses a real X server and xclip. PATH, the display variables
 * and the current folder belong to the whole process, so whatever a test changes has to be put
 * back.
 */
#include "tui/src/image/clipboard.hpp"

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/process.hpp"
#include "tui/tests/folder.hpp"
#include "tui/tests/harness.hpp"

namespace tui::image::clipboard {
namespace {

namespace process = platform::process;
using namespace std::chrono_literals;

const std::string no_reader = "Pasting images needs `wl-paste` or `xclip`";
// Also the result when a reader fails, prints nothing usable, prints too much or runs out of time.
const std::string no_image = "The clipboard holds no image";

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// Whether the process is gone, or has ended and waits to be reaped by whoever adopted it.
bool ended(const std::string& pid) {
    auto stat = read_text("/proc/" + pid + "/stat");
    if (stat.empty()) return true;
    // The process name stands in parentheses and may itself contain ") ", so the last match is the
    // one before the state letter, as in "42 (sleep) Z 1".
    auto state = stat.rfind(") ");
    return state != std::string::npos && stat[state + 2] == 'Z';
}

// Runs with the given display variables and PATH, and puts back what was there before.
class ClipboardImageTest : public ::testing::Test {
  protected:
    // Values are saved as optionals, so a variable that was unset is put back as unset and not as
    // empty.
    void SetUp() override {
        for (auto name : {"PATH", "DISPLAY", "WAYLAND_DISPLAY"})
            saved_.emplace_back(name, platform::env::get(name));
    }
    void TearDown() override {
        for (auto& [name, value] : saved_)
            platform::env::set(name, value);
    }
    // An absent value leaves the variable unset. Without a third argument a test runs outside
    // Wayland.
    void use(std::optional<std::string> path, std::optional<std::string> display,
             std::optional<std::string> wayland = std::nullopt) {
        platform::env::set("PATH", path);
        platform::env::set("DISPLAY", display);
        platform::env::set("WAYLAND_DISPLAY", wayland);
    }
    // An executable script in the folder of fake readers.
    void script(std::string_view name, std::string_view body) {
        // The test's PATH holds only the fake readers, so each script sets a usual one to find
        // `cat`, `head` and `sleep`.
        auto file =
            programs.write(name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + std::string(body) + "\n");
        std::filesystem::permissions(file, std::filesystem::perms::owner_all);
    }

    testing::Folder programs;
    testing::Folder files;

  private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

TEST_F(ClipboardImageTest, WithoutAReaderTheMessageNamesThemAll) {
    // These readers print nothing, so if one were found the result would be `no_image` instead of
    // `no_reader`.
    script("xclip", "exit 0");
    script("wl-paste", "exit 0");
    // Relative entries would find the fake readers from here.
    auto here = std::filesystem::current_path();
    std::filesystem::current_path(programs.path());
    struct Case {
        const char* name;
        std::optional<std::string> path;
        std::optional<std::string> display;
        std::optional<std::string> wayland;
    };
    for (const auto& test : std::vector<Case>{
             {"no reader on PATH", files.path().string(), ":0", "wayland-0"},
             {"no PATH", std::nullopt, ":0", std::nullopt},
             {"no display", programs.path().string(), std::nullopt, std::nullopt},
             {"relative and empty entries", "::.:../" + programs.path().filename().string(), ":0",
              "wayland-0"},
         }) {
        use(test.path, test.display, test.wayland);
        EXPECT_EQ(clipboard(), Result(no_reader)) << test.name;
    }
    // The loop only uses EXPECT, so this line is reached after a failed case too and later tests
    // do not start in the fake folder.
    std::filesystem::current_path(here);
}

TEST_F(ClipboardImageTest, TheFirstReaderFoundIsRunAndItsOutputDecides) {
    files.write("shot.png", testing::png());
    // The type comes from the bytes received, not from the type asked for: wl-paste is asked for
    // image/png below, yet this file comes back as image/gif.
    files.write("shot.gif", "GIF89a...");
    auto arguments = files / "arguments";
    auto record = "echo \"$@\" > " + arguments.string() + "\n";
    struct Case {
        const char* name;
        std::string wl_paste;  // the script's body; empty for none
        std::string xclip;
        std::optional<std::string> wayland;
        Result result;
        std::string arguments;  // what the reader that ran recorded, if it records them
    };
    const auto png_bytes = testing::png();
    const core::session::File png{"image/png",
                                  std::vector<std::uint8_t>(png_bytes.begin(), png_bytes.end())};
    const core::session::File gif{"image/gif", {'G', 'I', 'F', '8', '9', 'a', '.', '.', '.'}};
    std::string cat_png = "cat " + (files / "shot.png").string();
    std::string cat_gif = "cat " + (files / "shot.gif").string();
    // A reader that exits with 1 is refused even though it printed a whole image. The oversized
    // case begins like a PNG and prints a little over 21,000,000 bytes, above the 20,971,520 of 20
    // MiB, so its size alone rules it out.
    for (const auto& test : std::vector<Case>{
             {"xclip under X", "", record + cat_png, std::nullopt, png,
              "-selection clipboard -t image/png -o"},
             {"wl-paste first under Wayland", record + cat_gif, cat_png, "wayland-0", gif,
              "--type image/png"},
             {"wl-paste only under Wayland", record + cat_gif, cat_png, std::nullopt, png, ""},
             {"xclip when wl-paste is missing", "", record + cat_png, "wayland-0", png,
              "-selection clipboard -t image/png -o"},
             {"a failing reader", "", cat_png + "\nexit 1", std::nullopt, no_image, ""},
             {"nothing printed", "", "exit 0", std::nullopt, no_image, ""},
             {"text printed", "", "echo 89504E470D0A1A0A", std::nullopt, no_image, ""},
             {"more than 20 MiB", "", "printf '\\211PNG\\r\\n\\032\\n'; head -c 21000000 /dev/zero",
              std::nullopt, no_image, ""},
         }) {
        // An empty `wl_paste` means no such program, so the script of an earlier case has to go or
        // it would be found again. The old recording goes too; a missing file reads as an empty
        // string.
        std::filesystem::remove(programs / "wl-paste");
        std::filesystem::remove(programs / "xclip");
        std::filesystem::remove(arguments);
        if (!test.wl_paste.empty()) script("wl-paste", test.wl_paste);
        script("xclip", test.xclip);
        use(programs.path().string(), ":0", test.wayland);
        EXPECT_EQ(clipboard(), test.result) << test.name;
        // the arguments of the reader that recorded them; none when no recording reader ran
        auto recorded = test.arguments.empty() ? "" : test.arguments + "\n";
        EXPECT_EQ(read_text(arguments), recorded) << test.name;
    }
}

TEST_F(ClipboardImageTest, AReaderThatCannotStartIsNamed) {
    // The literal is split because E is a hex digit and would be read as part of the escape. The
    // file has the start of an ELF program but no valid header, so the system refuses to run it.
    programs.write("xclip", std::string("\x7f"
                                        "ELF garbage",
                                        12));
    std::filesystem::permissions(programs / "xclip", std::filesystem::perms::owner_all);
    use(programs.path().string(), ":0");
    EXPECT_EQ(clipboard(), Result("Cannot read the clipboard with `xclip`: Exec format error"));
}

TEST_F(ClipboardImageTest, AReaderThatNeverEndsIsKilledAtTheDeadline) {
    auto leader = files / "leader";
    auto sleeper = files / "sleeper";
    // The shell records its own process id and that of its background child, then waits. Both have
    // to be gone afterwards, not just the program that was started.
    script("xclip", "echo $$ > " + leader.string() + "\nsleep 600 &\necho $! > " +
                        sleeper.string() + "\nwait");
    use(programs.path().string(), ":0");
    auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(clipboard(), Result(no_image));
    auto took = std::chrono::steady_clock::now() - started;
    // The lower bound shows that the deadline ended the read and not an early failure; the upper
    // one leaves room for a slow machine.
    EXPECT_GE(took, 5s);
    EXPECT_LT(took, 8s);
    auto leader_pid = read_text(leader);
    auto sleeper_pid = read_text(sleeper);
    // Checked before the newline is cut off, because `pop_back` on an empty string is undefined.
    ASSERT_FALSE(leader_pid.empty());
    ASSERT_FALSE(sleeper_pid.empty());
    leader_pid.pop_back();
    sleeper_pid.pop_back();
    EXPECT_TRUE(ended(leader_pid));
    // The sleeper is the shell's child and not the test's, so its end may show a little later and
    // is polled for up to two seconds.
    auto deadline = std::chrono::steady_clock::now() + 2s;
    while (!ended(sleeper_pid) && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_TRUE(ended(sleeper_pid));
}

// An X server of our own, on the first free display.
class X {
  public:
    X() {
        // With `-displayfd 1` the server picks a free display and writes its number to standard
        // output, hence the pipe.
        auto child = process::Child::spawn(
            {"Xvfb",
             {"-displayfd", "1", "-nolisten", "tcp", "-screen", "0", "64x64x24"},
             {},
             std::nullopt,
             process::Stdio::Null,
             process::Stdio::Pipe,
             process::Stdio::Null});
        if (!child) return;
        server_.emplace(std::move(*child));
        std::string number;
        std::array<char, 16> buffer;
        auto deadline = process::Clock::now() + 10s;
        // A read may bring only part of the number, so the newline marks its end: "99\n" becomes
        // ":99". On an error, the end of output or the deadline, `display()` stays empty and the
        // caller has to check it.
        while (!number.ends_with('\n')) {
            auto got = server_->output->read(buffer, deadline);
            if (!got || *got == 0) return;
            number.append(buffer.data(), *got);
        }
        number.pop_back();
        display_ = ":" + number;
    }
    const std::optional<std::string>& display() const { return display_; }

  private:
    std::optional<process::Child> server_;
    std::optional<std::string> display_;
};

// True only if xclip starts, ends within five seconds and reports success. Its output is thrown
// away.
bool run(std::vector<std::string> arguments) {
    auto child = process::Child::spawn({"/usr/bin/xclip",
                                        std::move(arguments),
                                        {},
                                        std::nullopt,
                                        process::Stdio::Null,
                                        process::Stdio::Null,
                                        process::Stdio::Null});
    if (!child) return false;
    auto status = child->wait(process::Clock::now() + 5s);
    return status && status->success();
}

TEST_F(ClipboardImageTest, CtrlVReadsTheImageThatXclipHolds) {
    X x;
    ASSERT_TRUE(x.display()) << "Xvfb did not start";
    use("/usr/local/bin:/usr/bin:/bin", x.display());

    EXPECT_EQ(clipboard(), Result(no_image));

    // The 100,000 bytes added are more than a Linux pipe holds by default, 64 KiB, so the reader's
    // output has to be drained while it runs.
    auto png = testing::png(std::string(100'000, '\xab'));
    auto file = files.write("shot.png", png);
    ASSERT_TRUE(run({"-selection", "clipboard", "-t", "image/png", "-i", file.string()}));
    // The copy serves the selection from the background once it owns it.
    auto deadline = std::chrono::steady_clock::now() + 5s;
    while (!run({"-selection", "clipboard", "-t", "TARGETS", "-o"}))
        ASSERT_LT(std::chrono::steady_clock::now(), deadline) << "xclip never took the clipboard";

    app::testing::Harness h;
    // Ctrl+V only raises a request. The test then does the caller's part: it takes the request,
    // reads the clipboard and hands the result back to the app.
    h.ctrl(U'v');
    ASSERT_TRUE(h.app->take_image_request());
    auto result = clipboard();
    const core::session::File expected{"image/png",
                                       std::vector<std::uint8_t>(png.begin(), png.end())};
    EXPECT_EQ(result, Result(expected));
    h.app->paste_image(std::move(result));
    EXPECT_EQ(h.app->editor().text(), "[Image #1] ");
    EXPECT_EQ(h.app->state().attachments, std::vector<core::session::File>{expected});
}

}  // namespace
}  // namespace tui::image::clipboard
