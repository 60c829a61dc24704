#include <algorithm>
#include <system_error>

#include "extensions/skill/src/catalog/walk.hpp"
#include "extensions/skill/src/file.hpp"
#include "extensions/skill/src/tools/skill.hpp"

namespace skill::tools::skill {

namespace {

namespace stdfs = std::filesystem;

class Lister {
  public:
    explicit Lister(const stdfs::path& folder) : own_(folder / "SKILL.md") {}

    // Lists the folder's entries; false once the listing is cut.
    bool walk(const stdfs::path& folder, const std::string& relative) {
        std::vector<stdfs::directory_entry> entries;
        std::error_code error;
        stdfs::directory_iterator it(folder, error);
        for (; !error && it != stdfs::directory_iterator(); it.increment(error))
            entries.push_back(*it);
        std::sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
            return a.path().native() < b.path().native();
        });
        for (const auto& entry : entries) {
            if (catalog::is_skipped(entry.path())) continue;
            auto type = entry.symlink_status(error).type();
            if (error) continue;
            auto name = relative + file::display(entry.path().filename());
            if (type == stdfs::file_type::directory) {
                if (!walk(entry.path(), name + "/")) return false;
            } else if (type == stdfs::file_type::regular && entry.path() != own_) {
                if (found.files.size() == max_resources) {
                    found.cut = true;
                    return false;
                }
                found.files.push_back(std::move(name));
            }
        }
        return true;
    }

    Resources found;

  private:
    stdfs::path own_;
};

}  // namespace

Resources resources(const stdfs::path& folder) {
    Lister lister(folder);
    lister.walk(folder, "");
    return std::move(lister.found);
}

}  // namespace skill::tools::skill
