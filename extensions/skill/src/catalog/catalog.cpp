#include "extensions/skill/src/catalog/catalog.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <set>
#include <system_error>

#include "extensions/skill/src/catalog/metadata.hpp"
#include "extensions/skill/src/catalog/walk.hpp"
#include "extensions/skill/src/file.hpp"
#include "platform/own_folder.hpp"

namespace skill::catalog {

namespace {

namespace stdfs = std::filesystem;

// What the skills may hold together: their texts are offered to the model with every request.
constexpr std::size_t max_catalog_bytes = 256 * 1024;

// `inner` is `outer` or lies below it, compared by components: /a/skill2 is not in /a/skill.
bool within(const stdfs::path& inner, const stdfs::path& outer) {
    auto [stop, ignored] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    return stop == outer.end();
}

// The bytes of text that a skill holds.
std::size_t weight(const SkillInfo& skill) {
    std::size_t total = skill.name.size() + skill.description.size() + skill.path.native().size();
    total += skill.license ? skill.license->size() : 0;
    total += skill.compatibility ? skill.compatibility->size() : 0;
    for (const auto& tool : skill.allowed_tools)
        total += tool.size();
    for (const auto& [key, value] : skill.metadata)
        total += key.size() + value.size();
    return total;
}

struct Scan {
    std::vector<SkillInfo> skills;
    std::vector<Warning> warnings;
    std::set<stdfs::path> folders;  // canonical, of every candidate read
    std::size_t bytes = 0;          // held by the skills
    bool full = false;              // the skills hold all they may

    const SkillInfo* named(std::string_view name) const {
        for (const auto& skill : skills)
            if (skill.name == name) return &skill;
        return nullptr;
    }

    // Whether another user may change the folder or file, or one on its way; when so, the
    // warning says it is skipped.
    bool foreign(const stdfs::path& path, const stdfs::path& shown) {
        auto trusted = platform::own_folder::trusted(path);
        if (trusted || trusted.error().fault != platform::own_folder::Fault::Foreign) return false;
        warnings.push_back(
            {shown, fmt::format("{}, so it is skipped",
                                platform::own_folder::describe(trusted.error(), "HOME"))});
        return true;
    }

    void candidate(const stdfs::path& folder, bool guarded) {
        auto file = folder / "SKILL.md";
        std::error_code error;
        if (full) return;
        auto canonical_folder = stdfs::canonical(folder, error);
        if (error) return;
        // A folder reached again through another link is the same skill.
        if (!folders.insert(canonical_folder).second) return;
        auto canonical_file = stdfs::canonical(file, error);
        if (error) return;
        if (!within(canonical_file, canonical_folder)) {
            warnings.push_back(
                {file, "SKILL.md links outside its skill directory, so the skill is skipped"});
            return;
        }
        if (guarded && foreign(canonical_file, file)) return;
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
        auto size = weight(read->skill);
        if (size > max_catalog_bytes - bytes) {
            warnings.push_back(
                {file, fmt::format("the skills hold more than {} KiB of text, so this skill and "
                                   "those after it are skipped",
                                   max_catalog_bytes / 1024)});
            full = true;
            return;
        }
        bytes += size;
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

Catalog Catalog::scan(const std::vector<stdfs::path>& roots,
                      const std::vector<stdfs::path>& guarded) {
    Scan scan;
    for (const auto& root : roots) {
        bool checked = std::find(guarded.begin(), guarded.end(), root) != guarded.end();
        if (checked && scan.foreign(root, root)) continue;
        for (const auto& folder : skill_directories(root, scan.warnings))
            scan.candidate(folder, checked);
    }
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
