#include "extensions/skill/src/catalog/walk.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <system_error>

namespace skill::catalog {

namespace {

namespace stdfs = std::filesystem;

// Replacing invalid sequences cannot make either ASCII name, so the bytes are compared.
bool is_skipped_name(std::string_view name) {
    return name == ".git" || name == "node_modules";
}

struct Named {
    std::string name;
    stdfs::directory_entry entry;
};

// The folder's entries in byte order of their names; none when it cannot be listed.
std::vector<Named> listing(const stdfs::path& folder) {
    std::vector<Named> entries;
    std::error_code error;
    stdfs::directory_iterator it(folder, error);
    for (; !error && it != stdfs::directory_iterator(); it.increment(error))
        entries.push_back({it->path().filename().native(), *it});
    std::sort(entries.begin(), entries.end(),
              [](const Named& a, const Named& b) { return a.name < b.name; });
    return entries;
}

bool holds_skill_file(const stdfs::path& folder) {
    std::error_code error;
    return stdfs::is_regular_file(folder / "SKILL.md", error);
}

class Walker {
  public:
    Walker(const stdfs::path& root, std::vector<Warning>& warnings)
        : root_(root), warnings_(warnings) {}

    std::vector<stdfs::path> run() && {
        ancestors_.push_back(root_);
        enter(root_, 0);
        return std::move(found_);
    }

  private:
    // Walks the entries of `folder`, which lies `depth` levels below the root; its canonical
    // path is the last of `ancestors_`.
    void enter(const stdfs::path& folder, std::size_t depth) {
        for (const auto& [name, entry] : listing(folder)) {
            if (stopped_) return;
            if (is_skipped_name(name)) continue;
            auto canonical = folder_behind(entry, name);
            if (!canonical) continue;
            visit(entry.path(), std::move(*canonical), depth + 1);
        }
    }

    // The canonical path of the folder that the entry is or links to; none for anything else,
    // for what cannot be resolved and for a link back to a folder being walked.
    std::optional<stdfs::path> folder_behind(const stdfs::directory_entry& entry,
                                             const std::string& name) const {
        std::error_code error;
        auto type = entry.symlink_status(error).type();
        if (error) return std::nullopt;
        if (type == stdfs::file_type::directory) return ancestors_.back() / name;
        if (type != stdfs::file_type::symlink || !entry.is_directory(error) || error)
            return std::nullopt;
        auto target = stdfs::canonical(entry.path(), error);
        if (error) return std::nullopt;
        if (std::find(ancestors_.begin(), ancestors_.end(), target) != ancestors_.end())
            return std::nullopt;
        return target;
    }

    void visit(const stdfs::path& folder, stdfs::path canonical, std::size_t depth) {
        if (examined_ == max_directories) {
            warnings_.push_back(
                {root_,
                 fmt::format("stopped looking for skills after {} directories", max_directories)});
            stopped_ = true;
            return;
        }
        ++examined_;
        if (holds_skill_file(folder)) {
            found_.push_back(folder);
            return;
        }
        if (depth == max_depth) return;
        ancestors_.push_back(std::move(canonical));
        enter(folder, depth);
        ancestors_.pop_back();
    }

    const stdfs::path& root_;
    std::vector<Warning>& warnings_;
    std::vector<stdfs::path> ancestors_;  // canonical, the root first
    std::vector<stdfs::path> found_;
    std::size_t examined_ = 0;
    bool stopped_ = false;
};

}  // namespace

bool is_skipped(const stdfs::path& entry) {
    return is_skipped_name(entry.filename().native());
}

std::vector<stdfs::path> skill_directories(const stdfs::path& root,
                                           std::vector<Warning>& warnings) {
    return Walker(root, warnings).run();
}

}  // namespace skill::catalog
