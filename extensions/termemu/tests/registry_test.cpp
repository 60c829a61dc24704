#include "extensions/termemu/registry.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <random>

#include "extensions/termemu/termemu.hpp"
#include "extensions/termemu/tests/emulator_fixture.hpp"
#include "platform/process.hpp"

namespace termemu::registry {
namespace {

using emulator::testing::open;
using emulator::testing::shows;

std::optional<Id> current(Registry& registry) {
    return registry.all().second;
}

std::string error_of(const core::Result<Entry>& entry) {
    return entry ? fmt::format("ok {}", entry->first) : entry.error().message();
}

TEST(Registry, NumbersTerminalsAndKeepsACurrentOne) {
    Termemu termemu;
    auto& registry = *termemu.registry;
    EXPECT_EQ(error_of(registry.get(std::nullopt)),
              "no terminal is open; open one with termemu_open");
    EXPECT_EQ(error_of(registry.remove(std::nullopt)), "no terminal is open");
    auto emulator = open("exec sleep 30");
    ASSERT_TRUE(emulator);
    for (Id expected = 1; expected <= 3; ++expected)
        EXPECT_EQ(registry.add(emulator).first, expected);
    EXPECT_EQ(current(registry), 3u);
    EXPECT_EQ(error_of(registry.remove("2")), "ok 2");
    EXPECT_EQ(current(registry), 3u);  // another one removed: current stays
    EXPECT_EQ(error_of(registry.get("1")), "ok 1");
    EXPECT_EQ(current(registry), 1u);
    EXPECT_EQ(registry.add(emulator).first, 4u);
    EXPECT_EQ(error_of(registry.remove(std::nullopt)), "ok 4");
    EXPECT_EQ(current(registry), 3u);  // the largest left
    EXPECT_EQ(error_of(registry.remove("3")), "ok 3");
    EXPECT_EQ(error_of(registry.remove("1")), "ok 1");
    EXPECT_EQ(current(registry), std::nullopt);
    EXPECT_EQ(error_of(registry.get(std::nullopt)),
              "no terminal is open; open one with termemu_open");
    EXPECT_EQ(registry.add(emulator).first, 5u);  // ids are never reused
    emulator->terminate(std::chrono::seconds(1));
}

TEST(Registry, FindsIdTexts) {
    Terminals terminals{{2, nullptr}, {18446744073709551615u, nullptr}};
    for (std::string_view text : {" 2 ", "+2", "02", "\t2\n"})
        EXPECT_EQ(find(terminals, text), 2u) << text;
    EXPECT_EQ(find(terminals, "18446744073709551615"), 18446744073709551615u);
    for (std::string_view text :
         {"-2", "two", "2.0", "", "  ", "++2", "+ 2", "3", "18446744073709551616"})
        EXPECT_EQ(find(terminals, text).error().message(),
                  fmt::format("terminal `{}` does not exist", text))
            << text;
}

TEST(Registry, ShutdownEndsEveryTerminalAtOnceAndLeavesNoChild) {
    auto dir = std::filesystem::temp_directory_path() /
               fmt::format("korvel-termemu-shutdown-{}", std::random_device{}());
    std::filesystem::create_directories(dir);
    Termemu first;
    Termemu second;
    std::vector<std::shared_ptr<emulator::Emulator>> held;
    for (int i = 0; i < 4; ++i) {
        // ignores the hang-up, so each needs the second pass
        auto command =
            fmt::format("trap '' HUP; echo $$ > {}/{}; echo ready; sleep 60", dir.string(), i);
        auto emulator = open(command);
        ASSERT_TRUE(emulator);
        ASSERT_TRUE(shows(*emulator, "ready"));
        (i % 2 == 0 ? first : second).registry->add(emulator);
        held.push_back(emulator);
    }
    { Termemu gone; }  // a registry that no longer exists is skipped
    auto start = emulator::Clock::now();
    shutdown();
    auto took = emulator::Clock::now() - start;
    EXPECT_LT(took, std::chrono::milliseconds(4500));
    EXPECT_TRUE(first.registry->all().first.empty());
    EXPECT_EQ(current(*second.registry), 2u);  // left as it was
    for (int i = 0; i < 4; ++i) {
        auto guard = held[static_cast<std::size_t>(i)]->lock();
        EXPECT_TRUE(held[static_cast<std::size_t>(i)]->state().exit.has_value());
        int pid = 0;
        std::ifstream(dir / std::to_string(i)) >> pid;
        ASSERT_GT(pid, 0);
        EXPECT_FALSE(platform::process::group_alive(pid)) << pid;
    }
    std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace termemu::registry
