#include "platform/opener.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A stand-in for the desktop's opener on PATH that records its arguments, one per line.
class FakeOpener : public ::testing::Test {
  protected:
    void SetUp() override {
        folder_ = fs::temp_directory_path() /
                  ("korvel-opener-" +
                   std::to_string(std::chrono::steady_clock::now().time_since_epoch().count()));
        fs::create_directories(folder_);
        std::ofstream(folder_ / "xdg-open")
            << "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > \"$0.args\"\n";
        fs::permissions(folder_ / "xdg-open", fs::perms::owner_all);
        const char* path = std::getenv("PATH");
        saved_ = path ? path : "";
        setenv("PATH", (folder_.string() + ":" + saved_).c_str(), 1);
    }
    void TearDown() override {
        setenv("PATH", saved_.c_str(), 1);
        fs::remove_all(folder_);
    }

    // What the opener was given, once it has run; empty when it did not run within a second.
    std::string arguments(std::chrono::milliseconds wait = 2s) {
        auto until = std::chrono::steady_clock::now() + wait;
        do {
            std::ifstream in(folder_ / "xdg-open.args");
            std::stringstream text;
            text << in.rdbuf();
            if (!text.str().empty()) return text.str();
            std::this_thread::sleep_for(20ms);
        } while (std::chrono::steady_clock::now() < until);
        return {};
    }

    fs::path folder_;
    std::string saved_;
};

TEST_F(FakeOpener, OpensAWebAddressAsOneArgument) {
    const std::string url = "https://auth.example/authorize?a=1&b=two words;$(id)";
    ASSERT_TRUE(platform::opener::open(url));
    EXPECT_EQ(arguments(), url + "\n");
}

TEST_F(FakeOpener, RefusesOtherSchemes) {
    for (const char* url :
         {"file:///etc/passwd", "javascript:alert(1)", "-h", "smb://host/x", "httpx://a", ""}) {
        auto opened = platform::opener::open(url);
        ASSERT_FALSE(opened) << url;
        EXPECT_EQ(opened.error(), std::errc::invalid_argument) << url;
    }
    EXPECT_EQ(arguments(300ms), "");
    ASSERT_TRUE(platform::opener::open("HTTP://127.0.0.1:8/x"));
    EXPECT_EQ(arguments(), "HTTP://127.0.0.1:8/x\n");
}

}  // namespace
