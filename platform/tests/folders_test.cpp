/*
 * Changes HOME and USERPROFILE in the test's own process and checks the folders derived from them.
 * Nothing puts the variables back, so a test has to set those it depends on before asking.
 */
#include <gtest/gtest.h>

#include "platform/env.hpp"
#include "platform/folders.hpp"

namespace {

using platform::env::set;
namespace folders = platform::folders;

TEST(Folders, DefaultsLiveUnderHome) {
    set("HOME", "/home/someone");
    EXPECT_EQ(folders::default_config()->path, "/home/someone/.config");
    EXPECT_EQ(folders::default_data()->path, "/home/someone/.local/share");
    EXPECT_EQ(folders::default_cache()->path, "/home/someone/.cache");
    EXPECT_EQ(folders::default_config()->variable, "HOME");
}

TEST(Folders, NoHomeGivesNoDefaults) {
    set("HOME", std::nullopt);
    set("USERPROFILE", std::nullopt);
    EXPECT_FALSE(folders::default_config());
    EXPECT_FALSE(folders::default_data());
    EXPECT_FALSE(folders::home());
    set("USERPROFILE", "/profile");
    // With HOME unset, home() falls back to USERPROFILE.
    EXPECT_EQ(folders::home(), "/profile");
    EXPECT_FALSE(folders::default_config()) << "the defaults derive from HOME only";
}

}  // namespace
