#include "extensions/skill/src/catalog/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

#include "extensions/skill/src/catalog/metadata.hpp"
#include "extensions/skill/src/catalog/walk.hpp"
#include "extensions/skill/src/file.hpp"

namespace skill::catalog {

namespace {

namespace stdfs = std::filesystem;

// `inner` is `outer` or lies below it, compared by components: /a/skill2 is not in /a/skill.
bool within(const stdfs::path& inner, const stdfs::path& outer) {
    auto [stop, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return stop == outer.end();
}

struct Scan {
    std::vector<SkillInfo> skills;
    std::vector<Warning> warnings;

    const SkillInfo* named(std::string_view name) const {
        for (const auto& skill : skills)
            if (skill.name == name) return &skill;
        return nullptr;
    }

    void candidate(const stdfs::path& folder) {
        auto file = folder / "SKILL.md";
        std::error_code error;
        auto canonical_folder = stdfs::canonical(folder, error);
        if (error) return;
        auto canonical_file = stdfs::canonical(file, error);
        if (error) return;
        if (!within(canonical_file, canonical_folder)) {
            warnings.push_back(
                {file, "SKILL.md links outside its skill directory, so the skill is skipped"});
            return;
        }
        auto read = metadata::read(canonical_file, file::display(folder.filename()));
        if (!read) {
            warnings.push_back({file, fmt::format("{}, so the skill is skipped", read.error())});
            return;
        }
        for (auto& message : read->warnings)
            warnings.push_back({file, std::move(message)});
        if (const auto* first = named(read->skill.name)) {
            warnings.push_back({file, fmt::format("skill `{}` is shadowed by `{}`",
                                                  read->skill.name, file::display(first->path))});
            return;
        }
        skills.push_back(std::move(read->skill));
    }
};

}  // namespace

stdfs::path SkillInfo::directory() const {
    return path.has_parent_path() ? path.parent_path() : path;
}

std::string Warning::display() const {
    return fmt::format("skill `{}`: {}", file::display(path), message);
}

Catalog Catalog::scan(const std::vector<stdfs::path>& roots) {
    Scan scan;
    for (const auto& root : roots)
        for (const auto& folder : skill_directories(root, scan.warnings))
            scan.candidate(folder);
    std::stable_sort(scan.skills.begin(), scan.skills.end(),
                     [](const SkillInfo& a, const SkillInfo& b) { return a.name < b.name; });
    Catalog catalog;
    catalog.skills_ = std::move(scan.skills);
    catalog.warnings_ = std::move(scan.warnings);
    return catalog;
}

const SkillInfo* Catalog::get(std::string_view name) const {
    auto found = std::lower_bound(
        skills_.begin(), skills_.end(), name,
        [](const SkillInfo& skill, std::string_view name) { return skill.name < name; });
    return found != skills_.end() && found->name == name ? &*found : nullptr;
}

}  // namespace skill::catalog
