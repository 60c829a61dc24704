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
    std::vector<SkillInfo> skills;   // in the order found, the first of a name
    std::vector<stdfs::path> files;  // the SKILL.md of each, as found
    std::vector<std::size_t> roots;  // the root of each, numbered in order
    std::size_t root = 0;            // of the candidates now
    std::vector<Warning> warnings;
    std::set<stdfs::path> folders;  // canonical, of every candidate read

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
        skills.push_back(std::move(read->skill));
        files.push_back(file);
        roots.push_back(root);
    }

    // The skills that fit the budget together, the last root's first (a skill of the workspace
    // never takes the room of the user's own), each root's in the order found. Only a skill that
    // does not fit is left out.
    std::vector<SkillInfo> admitted() {
        std::vector<std::size_t> order(skills.size());
        for (std::size_t i = 0; i < order.size(); ++i)
            order[i] = i;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return roots[a] > roots[b]; });
        std::vector<SkillInfo> kept;
        std::size_t bytes = 0;
        for (auto i : order) {
            auto size = weight(skills[i]);
            if (size > max_catalog_bytes - bytes) {
                warnings.push_back({files[i], fmt::format("the skills would hold more than {} KiB "
                                                          "of text with this one, so it is skipped",
                                                          max_catalog_bytes / 1024)});
                continue;
            }
            bytes += size;
            kept.push_back(std::move(skills[i]));
        }
        return kept;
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
        if (!(checked && scan.foreign(root, root)))
            for (const auto& folder : skill_directories(root, scan.warnings))
                scan.candidate(folder, checked);
        ++scan.root;
    }
    auto skills = scan.admitted();
    std::sort(skills.begin(), skills.end(),
              [](const SkillInfo& a, const SkillInfo& b) { return a.name < b.name; });
    Catalog catalog;
    catalog.skills_ = std::move(skills);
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
