#pragma once

#include <filesystem>
#include <fstream>
#include <optional>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "extensions/skill/src/catalog/catalog.hpp"
#include "platform/env.hpp"

namespace skill_test {

namespace stdfs = std::filesystem;

// A workspace and a home folder in a fresh temporary folder, with HOME pointing at the home
// folder and USERPROFILE unset.
class Tree : public testing::Test {
  protected:
    void SetUp() override {
        std::random_device random;
        base = stdfs::canonical(stdfs::temp_directory_path()) /
               ("korvel-skill-" + std::to_string(random()) + std::to_string(random()));
        stdfs::create_directories(base / "work");
        stdfs::create_directories(base / "home");
        work = base / "work";
        home = base / "home";
        saved_home_ = platform::env::get("HOME");
        saved_profile_ = platform::env::get("USERPROFILE");
        platform::env::set("HOME", home.native());
        platform::env::set("USERPROFILE", std::nullopt);
    }
    void TearDown() override {
        platform::env::set("HOME", saved_home_);
        platform::env::set("USERPROFILE", saved_profile_);
        std::error_code ignored;
        stdfs::remove_all(base, ignored);
    }

    // The skills folder of the workspace.
    stdfs::path skills() const { return work / ".agents" / "skills"; }

    // Writes a file, creating its folders; relative paths lie below the workspace's skills.
    stdfs::path write(const stdfs::path& path, std::string_view content) {
        auto full = path.is_absolute() ? path : skills() / path;
        stdfs::create_directories(full.parent_path());
        std::ofstream(full, std::ios::binary) << content;
        return full;
    }

    // A SKILL.md with the front matter and the body in the folder.
    stdfs::path skill(const stdfs::path& folder, std::string_view front,
                      std::string_view body = "Do it.\n") {
        return write(folder / "SKILL.md",
                     "---\n" + std::string(front) + "---\n" + std::string(body));
    }

    // A valid skill named after its folder's last component.
    stdfs::path named(const stdfs::path& folder, std::string_view description = "Works.") {
        auto name = (folder.is_absolute() ? folder : skills() / folder).filename().string();
        return skill(folder, "name: " + name + "\ndescription: " + std::string(description) + "\n");
    }

    std::vector<std::string> displays(const skill::catalog::Catalog& catalog) const {
        std::vector<std::string> texts;
        for (const auto& warning : catalog.warnings())
            texts.push_back(warning.display());
        return texts;
    }

    std::vector<std::string> names(const skill::catalog::Catalog& catalog) const {
        std::vector<std::string> texts;
        for (const auto& skill : catalog.skills())
            texts.push_back(skill.name);
        return texts;
    }

    stdfs::path base, work, home;

  private:
    std::optional<std::string> saved_home_, saved_profile_;
};

}  // namespace skill_test
